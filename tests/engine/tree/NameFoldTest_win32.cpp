// The name fold against the system's own: every code unit of the Basic
// Multilingual Plane, and files really made and opened by names in other
// letter case.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FileSystem.h"
#include "NameFold.h"
#include "Trees.h"
#include "patch_result.h"

extern "C" __declspec(dllimport) WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR);

TEST(NameFoldOnWindows, AgreesWithTheSystemOnEveryCodeUnit)
{
    int differ = 0;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        const WCHAR unit = static_cast<WCHAR>(u);
        const WCHAR ours = static_cast<WCHAR>(FoldCodeUnit(static_cast<char16_t>(u)));
        const WCHAR system = RtlUpcaseUnicodeChar(unit);
        // The comparison of names ignoring case takes the unit and our fold
        // of it for one, and our fold for the system's.
        const bool same = CompareStringOrdinal(&unit, 1, &ours, 1, TRUE) == CSTR_EQUAL;
        if (system != ours || !same) {
            if (++differ <= 20)
                ADD_FAILURE() << std::hex << "U+" << u << ": the system folds to U+" << system << ", we to U+" << ours;
        }
    }
    EXPECT_EQ(0, differ);
}

// Made by one name, the file answers to the other through the engine's own
// tree; names the system keeps apart are two files.
TEST(NameFoldOnWindows, AFileAnswersToItsNameInOtherLetterCase)
{
    const struct {
        const char *made, *asked;
        bool one;
    } cases[] = {
        {"\xc3\x84rger.map", "\xc3\xa4rger.map", true},
        {"\xce\x91\xce\x98\xce\x97\xce\x9d\xce\x91", "\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1", true},
        {"\xd0\x81\xd0\xb6", "\xd1\x91\xd0\x96", true},
        {"\xef\xbc\xa1.bin", "\xef\xbd\x81.bin", true},
        {"stra\xc3\x9f" "e", "stra\xe1\xba\x9e" "e", false},
        {"\xc2\xb5", "\xce\x9c", false},
        {"\xcf\x82", "\xcf\x83", false},
        {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},
    };
    const std::string dir = MakeTempDir("fold");
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    for (const auto &c : cases) {
        std::unique_ptr<OutputFile> out;
        ASSERT_EQ(kPatchOk, tree->CreateNew(c.made, out)) << c.made;
        ASSERT_EQ(kPatchOk, out->Write("x", 1));
        ASSERT_EQ(kPatchOk, out->Commit());
        out.reset();
        FileInfo info;
        ASSERT_EQ(kPatchOk, tree->Stat(c.asked, info));
        EXPECT_EQ(c.one, info.kind == EntryKind::File) << c.asked;
        std::unique_ptr<InputFile> in;
        EXPECT_EQ(c.one, tree->OpenRead(c.asked, in) == kPatchOk) << c.asked;
        in.reset();
        std::string spelled;
        ASSERT_EQ(kPatchOk, tree->Spelling(c.asked, spelled));
        EXPECT_EQ(c.one ? std::string(c.made) : std::string(), spelled) << c.asked;
        EXPECT_EQ(c.one, FoldName(c.made) == FoldName(c.asked)) << c.asked;
    }
    tree.reset();
    RemoveTree(dir);
}
