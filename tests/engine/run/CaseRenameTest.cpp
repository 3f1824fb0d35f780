// Names that differ only in letter case, folded as Windows folds them: a
// rename in letter case alone is one replace, built and applied natively and
// under Wine; names Windows keeps apart stay two files.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Apply.h"
#include "BuiltPatches.h"
#include "FaultTree.h"
#include "Journal.h"
#include "JournalText.h"
#include "PatchFormat.h"
#include "Run.h"
#include "RunJournal.h"
#include "Steps.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

bool Always(int, const void *) { return true; }

// The operation and path of each index entry, in the patch's own order, so a comparison with the
// expected list checks the order too. It uses EXPECT because gtest's ASSERT macros need a function
// that returns void.
std::vector<std::pair<PatchOp, std::string>> EntriesOf(const std::vector<uint8_t> &patch)
{
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    EXPECT_EQ(kPatchOk, ReadPatchIndex(src, index));
    std::vector<std::pair<PatchOp, std::string>> out;
    for (const PatchEntry &e : index.entries)
        out.emplace_back(e.op, e.path);
    return out;
}

using Ops = std::vector<std::pair<PatchOp, std::string>>;

// One case: the tree before, the tree after, and the entries the builder must make of the two. A
// rename Windows folds is a single kOpReplace under the new name; otherwise the new name is added
// and the old one deleted, in that order.
struct CaseRename {
    const char *name;
    Tree oldTree, newTree;
    Ops entries;  // what the builder makes of them
};

// gtest finds this by argument-dependent lookup and prints the case's name on a failure, instead
// of the raw bytes of the struct.
void PrintTo(const CaseRename &c, std::ostream *os) { *os << c.name; }

// Each with a file that stays as it is beside it.
std::vector<CaseRename> Cases()
{
    const std::string big(70000, 'm');
    // Some literals are split, as in "\x9f" "e": a hex escape takes in as many hex digits as
    // follow it, so an "e" in the same literal would become part of the escape.
    return {
        {"a letter of Latin-1, content kept", {{"maps/\xc3\x84rger.map", big}, {"k", "k"}},
         {{"maps/\xc3\xa4rger.map", big}, {"k", "k"}}, {{kOpReplace, "maps/\xc3\xa4rger.map"}}},
        {"a letter of Latin-1, content changed", {{"maps/\xc3\x84rger.map", big}, {"k", "k"}},
         {{"maps/\xc3\xa4rger.map", big + "v2"}, {"k", "k"}}, {{kOpReplace, "maps/\xc3\xa4rger.map"}}},
        {"Greek", {{"\xce\x91\xce\x98\xce\x97\xce\x9d\xce\x91.txt", "athena"}, {"k", "k"}},
         {{"\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1.txt", "athena"}, {"k", "k"}},
         {{kOpReplace, "\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1.txt"}}},
        {"Cyrillic, content changed", {{"data/\xd1\x91\xd0\xb6.dat", "hedgehog 1"}, {"k", "k"}},
         {{"data/\xd0\x81\xd0\x96.dat", "hedgehog 2"}, {"k", "k"}}, {{kOpReplace, "data/\xd0\x81\xd0\x96.dat"}}},
        {"fullwidth", {{"\xef\xbc\xa1.bin", "a"}, {"k", "k"}}, {{"\xef\xbd\x81.bin", "a"}, {"k", "k"}},
         {{kOpReplace, "\xef\xbd\x81.bin"}}},
        // What Windows keeps apart: two files, an add and a delete.
        {"sharp s and capital sharp s", {{"stra\xc3\x9f" "e", "1"}, {"k", "k"}},
         {{"stra\xe1\xba\x9e" "e", "1"}, {"k", "k"}}, {{kOpAdd, "stra\xe1\xba\x9e" "e"}, {kOpDelete, "stra\xc3\x9f" "e"}}},
        {"micro sign and mu", {{"\xc2\xb5s.txt", "1"}, {"k", "k"}}, {{"\xce\x9cs.txt", "1"}, {"k", "k"}},
         {{kOpAdd, "\xce\x9cs.txt"}, {kOpDelete, "\xc2\xb5s.txt"}}},
        {"beyond the plane", {{"\xf0\x90\x90\xa8.txt", "1"}, {"k", "k"}}, {{"\xf0\x90\x90\x80.txt", "1"}, {"k", "k"}},
         {{kOpAdd, "\xf0\x90\x90\x80.txt"}, {kOpDelete, "\xf0\x90\x90\xa8.txt"}}},
    };
}

// Gives each test a folder holding the old tree, and the patch to the new one. A test that needs a
// fresh folder removes the current one and assigns the new path to dir, since TearDown removes
// just the folder dir names at the end.
class CaseRenames : public ::testing::TestWithParam<CaseRename> {
protected:
    void SetUp() override
    {
        dir = MakeTempDir("case");
        WriteTree(dir, GetParam().oldTree);
        patch = PatchBetween(GetParam().oldTree, GetParam().newTree);
    }
    void TearDown() override { RemoveTree(dir); }

    std::string dir;
    std::vector<uint8_t> patch;
};

// Checks the builder's entries, then applies the patch without and with a backup, each time twice,
// and last applies it inside a run and undoes that run. Trees are compared by exact names, so a
// file left in its old letter case shows up as a difference.
TEST_P(CaseRenames, EndWithTheNewNamesOnlyAndUndoToTheOldOnes)
{
    const CaseRename &c = GetParam();
    EXPECT_EQ(c.entries, EntriesOf(patch));
    // The tree read back by its names as they are on the disk.
    for (bool backup : {false, true}) {
        // The pass before left the new names here, so each pass starts again from the old tree.
        RemoveTree(dir);
        dir = MakeTempDir("case");
        WriteTree(dir, c.oldTree);
        StepFailure failure;
        ASSERT_EQ(kPatchOk, ApplyBytes(dir, patch, Always, backup, &failure)) << failure.path;
        Tree expected = c.newTree;
        // A backup is expected for the old names the new tree lacks, compared byte for byte. In
        // the first case the old maps file goes to backup/maps/ under its old spelling, while "k"
        // is in both trees and gets none.
        if (backup)
            for (const auto &[rel, content] : c.oldTree)
                if (!c.newTree.count(rel))
                    expected["backup/" + rel] = content;
        EXPECT_EQ("", TreeDiff(expected, ReadTree(dir))) << c.name;
        // Applied again: new already, nothing changes.
        EXPECT_EQ(kPatchOk, ApplyBytes(dir, patch, Always, backup));
        // The same expected tree as after the first call, so a second call must not add to the
        // backup or alter it.
        EXPECT_EQ("", TreeDiff(expected, ReadTree(dir))) << c.name;
    }
    // In a run that is undone, the old names come back as they were.
    RemoveTree(dir);
    dir = MakeTempDir("case");
    WriteTree(dir, c.oldTree);
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    // The order matters: BeginRun prepares the run's journal, ApplyPatch works under it through
    // options.run, and UndoRun takes the changes back from that same journal.
    RunJournal run;
    RunReport report;
    ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
    MemorySource src(patch.data(), patch.size());
    ApplyOptions options;
    options.run = &run;
    options.backup = true;
    ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
    ASSERT_EQ(kPatchOk, UndoRun(*tree, run, report));
    tree.reset();
    // Compared with the old tree alone though options.backup was set, so the undo must also leave
    // no file under backup/.
    EXPECT_EQ("", TreeDiff(c.oldTree, ReadTree(dir))) << c.name;
}

// A power cut at every changing operation of the step: the next call finds
// the old names and contents, or the new ones, never both or neither.
TEST_P(CaseRenames, APowerCutAnywhereRecoversToTheOldOrTheNewNames)
{
    const CaseRename &c = GetParam();
    // A first application with the cut at -1 has to succeed and gives the number of operations.
    // The loop below then cuts at each of them: a count of 12 would mean cuts 0 to 11. It uses up
    // the tree SetUp wrote, so each cut writes its own.
    long operations;
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree counting(*real, dir, -1);
        ASSERT_EQ(kPatchOk, ApplyBytes(counting, dir, patch, Always, false));
        operations = counting.Operations();
    }
    int sawOld = 0, sawNew = 0;
    for (long cut = 0; cut < operations; ++cut) {
        RemoveTree(dir);
        dir = MakeTempDir("case");
        WriteTree(dir, c.oldTree);
        {
            std::unique_ptr<FileTree> real;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
            FaultTree faulty(*real, dir, cut);
            // A cut below the count must make the call fail; a success here would mean that the
            // cut was not met or that its error was lost.
            EXPECT_NE(kPatchOk, ApplyBytes(faulty, dir, patch, Always, false)) << cut;
            // Takes back what was not yet flushed or synced, before recovery sees the folder.
            // Without it the test would show a stopped program, whose finished writes survive, and
            // not a power cut.
            faulty.Drop();
        }
        // Recovery works through a newly opened tree without faults, as the next call would, and
        // knows just what is on the disk.
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        ASSERT_EQ(kPatchOk, RecoverDirectory(*tree)) << cut;
        tree.reset();
        const Tree after = ReadTree(dir);
        // Each comparison adds 0 or 1. The names differ between the two trees, so one result
        // cannot count as both.
        sawOld += after == c.oldTree;
        sawNew += after == c.newTree;
        EXPECT_TRUE(after == c.oldTree || after == c.newTree)
            << c.name << ", cut at " << cut << ": " << TreeDiff(c.newTree, after);
    }
    // Both outcomes must occur over all the cuts. If recovery went the same way each time, the
    // check in the loop would pass without one of the two directions being tried.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

// gtest takes letters, digits and underscores in a parameter's name, so other characters become
// underscores: "micro sign and mu" gives micro_sign_and_mu. Names must stay distinct after this,
// so two cases may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Letters, CaseRenames, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CaseRename> &info) {
                             std::string n;
                             // The cast is needed because isalnum is undefined for a negative char
                             // other than EOF.
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The step's journal and the run's find a file by its folded name, and a
// from line names the same file in other letter case only.
TEST(CaseJournal, FindsFilesByFoldedNames)
{
    const Digest key{};
    const std::string bound = "key 0123456789abcdef\nfolder 801-2a\nid " + std::string(32, '0') + "\n";
    const std::string head = "VTJ4\n" + bound + "step " + std::string(64, '0') + "\n";
    // Ends in a space so that a path, or a second version, can follow directly. Add and delete
    // lines take one version, replace lines two.
    const std::string version = "5 " + std::string(64, 'a') + " ";
    const std::string versions = version + version;  // a replace line: the new version, then the old
    // Lines put after one valid head, and whether the parser takes them. A from line belongs to
    // the replace or delete line just before it, comes ahead of any keep line and appears once;
    // its path must fold to the same name but differ in bytes. Folders are compared folded as
    // well, so making one twice in two letter cases is refused.
    const struct {
        const char *why;
        std::string lines;
        bool accepted;
    } cases[] = {
        {"a rename in letter case", "replace " + versions + "maps/\xc3\xa4rger.map\nfrom maps/\xc3\x84rger.map\n", true},
        {"a delete found in other case", "delete " + version + "maps/\xc3\xa4rger.map\nfrom maps/\xc3\x84RGER.map\n", true},
        {"kept in a run", "replace " + versions + "\xd0\xb6\nfrom \xd0\x96\nkeep \xd0\xb6\n", true},
        {"one file named twice", "replace " + versions + "maps/\xc3\x84rger.map\ndelete " + version + "maps/\xc3\xa4rger.map\n", false},
        {"one folder made twice", "dir \xce\xb1\ndir \xce\x91\n", false},
        {"a folder made, another removed", "dir \xce\xb1\nrmdir \xce\xb2\n", true},
        {"one folder removed twice", "rmdir \xce\xb1\nrmdir \xce\x91\n", false},
        {"a from line of another file", "replace " + versions + "a\xc3\xa4\nfrom b\xc3\x84\n", false},
        {"a from line of the same name", "replace " + versions + "a\xc3\xa4\nfrom a\xc3\xa4\n", false},
        {"a from line after an add", "add " + version + "a\xc3\xa4\nfrom a\xc3\x84\n", false},
        {"a from line after its keep", "replace " + versions + "\xd0\xb6\nkeep \xd0\xb6\nfrom \xd0\x96\n", false},
        {"two from lines", "delete " + version + "\xd0\xb6\nfrom \xd0\x96\nfrom \xd0\x96\n", false},
        {"a from line first", "from \xd0\x96\n", false},
    };
    for (const auto &c : cases) {
        Journal j;
        std::string why;
        EXPECT_EQ(c.accepted, ParseJournal(SealJournal(head + c.lines, key), key, j, why)) << c.why << ": " << why;
        if (c.accepted) {
            // An accepted journal must survive being written out and read again, with the from
            // name of its last line unchanged.
            Journal again;
            EXPECT_TRUE(ParseJournal(FormatJournal(j, key), key, again, why)) << c.why;
            EXPECT_EQ(j.lines.back().from, again.lines.back().from) << c.why;
        }
    }
    // A run's folder is made or gone, once.
    for (const auto &[lines, accepted] : {std::make_pair("dir \xce\xb1\ngone \xce\xb2\n", true),
                                          std::make_pair("gone \xce\xb1\ngone \xce\x91\n", false),
                                          std::make_pair("dir \xce\xb1\ngone \xce\x91\n", false)}) {
        // The run's journal applies one folded comparison across dir and gone lines: the same
        // folder may not appear under both, nor twice under gone, whatever its letter case.
        RunJournal parsed, again;
        std::string why;
        EXPECT_EQ(accepted, ParseRunJournal(SealJournal("VTR3\n" + bound + lines, key), key, parsed, why))
            << lines << why;
        if (accepted) {
            EXPECT_TRUE(ParseRunJournal(FormatRunJournal(parsed, key), key, again, why)) << why;
            EXPECT_EQ(parsed.gone, again.gone);
        }
    }
    // Find must match through letter case in ASCII and beyond it, yet compare whole paths: the
    // last lookup is the stored path less its final letter and must find nothing.
    RunJournal run;
    RunFile f;
    f.path = "maps/\xc3\x84rger.map";
    run.Add(f);
    EXPECT_NE(nullptr, run.Find("MAPS/\xc3\xa4RGER.MAP"));
    EXPECT_NE(nullptr, run.Find("maps/\xc3\xa4rger.map"));
    EXPECT_EQ(nullptr, run.Find("maps/argers.map"));
    EXPECT_EQ(nullptr, run.Find("maps/\xc3\x84rger.ma"));
}

}  // namespace
