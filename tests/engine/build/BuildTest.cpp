/*
 * Runs the patch builder on trees written to disk and checks which it refuses and what a refusal
 * leaves behind. Each case goes through one helper that writes both trees to temporary folders,
 * builds between them and removes the folders again. A refusal has to leave the patch empty and
 * say in its error which files or which limit stood in the way, while a tree exactly at a limit
 * has to build. Cases that do not suit a Windows build are skipped by one constant.
 */
#include <gtest/gtest.h>

#include "BadPatches.h"
#include "Build.h"
#include "PatchFormat.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// Builds between two trees written to temporary folders; the patch and the
// reason are left in `patch` and `error`.
bool Build(const Tree &oldTree, const Tree &newTree, std::vector<uint8_t> &patch, std::string &error)
{
    std::string o = MakeTempDir("old"), n = MakeTempDir("new");
    WriteTree(o, oldTree);
    WriteTree(n, newTree);
    BuildStats stats;
    // The result is held until both folders are removed, so a refused build leaves no temporary
    // files behind either.
    bool ok = BuildPatchFromDirectories(o, n, patch, stats, error, [](size_t, size_t, const std::string &) {});
    RemoveTree(o);
    RemoveTree(n);
    return ok;
}

#if defined(_WIN32)
// Windows file names normally ignore letter case, so "a.txt" and "A.TXT" in one tree would end up
// as one file and the case would test nothing.
constexpr bool kCaseSensitiveFiles = false;
#else
constexpr bool kCaseSensitiveFiles = true;
#endif

}  // namespace

// Each is a patch its own reader refuses: the builder says which files, in
// one line, and writes nothing.
TEST(Build, RefusesTreesThePatchCouldNotBringAcross)
{
    const struct {
        const char *name;
        Tree oldTree, newTree;
        std::vector<std::string> named;
        // Also set for names that do not differ in case: the one shaped like a short name and the
        // one of 249 characters.
        bool needsCaseSensitiveFiles;
    } cases[] = {
        {"a folder renamed in letter case only", {{"Maps/a.map", "1"}}, {{"maps/a.map", "1"}}, {"Maps/a.map", "maps/a.map"},
         false},
        {"a file that becomes a folder", {{"data", "1"}}, {{"data/x", "2"}}, {"data", "data/x"}, false},
        {"a folder that becomes a file of another case", {{"Data/x", "1"}, {"k", "k"}}, {{"data", "2"}, {"k", "k"}},
         {"Data/x", "data"}, false},
        {"an engine name in capitals", {}, {{"x.VTNEW~", "1"}}, {"x.VTNEW~"}, false},
        {"two new names in letter case only", {}, {{"a.txt", "1"}, {"A.TXT", "2"}}, {"a.txt", "A.TXT"}, true},
        {"two names in letter case only, changed in both trees", {{"a.txt", "1"}, {"A.TXT", "2"}},
         {{"a.txt", "3"}, {"A.TXT", "4"}}, {"a.txt", "A.TXT"}, true},
        {"two old names in letter case only", {{"lib/a.dll", "1"}, {"Lib/A.dll", "1"}}, {}, {"lib/a.dll", "Lib/A.dll"},
         true},
        {"a file in the way of a folder of another case", {}, {{"lib", "1"}, {"LIB/x.dll", "2"}},
         {"lib", "LIB/x.dll"}, true},
        {"a name shaped like a short name", {}, {{"LONGFI~1.BIN", "1"}}, {"LONGFI~1.BIN"}, true},
        {"a name too long for the engine's suffixes", {}, {{std::string(249, 'n'), "1"}}, {std::string(249, 'n')},
         true},
        {"one folder in two letter cases", {{"Lib/a.dll", "1"}}, {{"Lib/a.dll", "2"}, {"lib/b.dll", "3"}},
         {"Lib/a.dll", "lib/b.dll"}, true},
    };
    for (const auto &c : cases) {
        if (c.needsCaseSensitiveFiles && !kCaseSensitiveFiles)
            continue;  // such trees cannot be written here
        std::vector<uint8_t> patch;
        std::string error;
        EXPECT_FALSE(Build(c.oldTree, c.newTree, patch, error)) << c.name;
        EXPECT_TRUE(patch.empty()) << c.name;
        // An `npos` here means that no line break was found, which keeps the reason to one line.
        EXPECT_EQ(std::string::npos, error.find('\n')) << c.name;
        for (const std::string &n : c.named)
            EXPECT_NE(std::string::npos, error.find(n)) << c.name << ": " << error;
    }
}

TEST(Build, HoldsAtMostAsManyFilesAsTheFormatAllows)
{
    if (!kCaseSensitiveFiles)
        GTEST_SKIP() << "tens of thousands of files: the native build";
    Tree old;
    // The running number keeps each path unique, and `i % 64` spreads the files over 64 folders:
    // file 65 becomes "d1/65".
    for (uint32_t i = 0; i < kMaxEntries; ++i)
        old["d" + std::to_string(i % 64) + "/" + std::to_string(i)] = "";
    std::vector<uint8_t> patch;
    std::string error;
    // With an empty new tree every old file needs an entry of its own, so the index comes out
    // exactly full.
    ASSERT_TRUE(Build(old, {}, patch, error)) << error;
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(src, index));
    EXPECT_EQ(kMaxEntries, index.entries.size());

    // One path more makes `kMaxEntries + 1`. The patch from the first build is cleared first, or
    // the check for emptiness below could be failed by its old bytes.
    old["one-more"] = "";
    patch.clear();
    EXPECT_FALSE(Build(old, {}, patch, error));
    EXPECT_NE(std::string::npos, error.find(std::to_string(kMaxEntries))) << error;
    EXPECT_TRUE(patch.empty());
}

// Past each bound on the paths of an index the builder names a file and
// writes nothing; at the bound it builds.
TEST(Build, HoldsNoMorePathsThanAPatchMay)
{
    if (!kCaseSensitiveFiles)
        GTEST_SKIP() << "paths of 1000 bytes and thousands of folders: the native build";
    for (const PathBound &b : MakePathBounds()) {
        Tree atBound, pastBound;
        for (const std::string &p : b.atBound)
            atBound[p] = "";
        for (const std::string &p : b.pastBound)
            pastBound[p] = "";
        std::vector<uint8_t> patch;
        std::string error;
        EXPECT_TRUE(Build({}, atBound, patch, error)) << b.name << ": " << error;
        // Emptied so that the last check of the loop sees only what the refused build wrote.
        patch.clear();
        EXPECT_FALSE(Build({}, pastBound, patch, error)) << b.name;
        EXPECT_NE(std::string::npos, error.find("more than a patch can hold")) << b.name << ": " << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << b.name;
        EXPECT_TRUE(patch.empty()) << b.name;
    }
}
