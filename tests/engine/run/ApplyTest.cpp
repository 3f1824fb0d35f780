#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "Apply.h"
#include "BuiltPatches.h"
#include "FaultTree.h"
#include "HandDelta.h"
#include "Sha256.h"
#include "Steps.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

bool Always(int, const void *) { return true; }

Tree OldTree(std::mt19937 &rng)
{
    return {{"vido32.exe", ProgramLike(rng, 300000)},
            {"lib/vessa.dll", ProgramLike(rng, 120000)},
            {"help/vido.hlp", std::string(40000, 'h')},
            {"data/old-only.dat", "retired"},
            {"retired/old/legacy.hlp", "help of a tool the release no longer has"},
            {"readme.txt", "release 6"}};
}

Tree NewTree(const Tree &old, std::mt19937 &rng)
{
    Tree t = old;
    t["vido32.exe"] = Edited(old.at("vido32.exe"), Edit::Insert, 12, rng);
    t["lib/vessa.dll"] = Edited(old.at("lib/vessa.dll"), Edit::Modify, 8, rng);
    t.erase("data/old-only.dat");
    t.erase("retired/old/legacy.hlp");
    t["data/new/added.dat"] = ProgramLike(rng, 5000);
    t["readme.txt"] = "release 7";
    return t;
}

// An installation at the old release, its patch and the expected new release.
class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(11);
        oldTree = OldTree(rng);
        newTree = NewTree(oldTree, rng);
        patch = PatchBetween(oldTree, newTree);
        dir = MakeTempDir("inst");
        WriteTree(dir, oldTree);
    }
    void TearDown() override { RemoveTree(dir); }

    int Apply(FileTree &tree, const StepReporter &report = Always, bool backup = false)
    {
        return ApplyBytes(tree, dir, patch, report, backup);
    }
    int Apply(const StepReporter &report = Always, bool backup = false) { return ApplyBytes(dir, patch, report, backup); }
    int Recover()
    {
        std::unique_ptr<FileTree> tree;
        if (int r = OpenNativeTree(dir, tree))
            return r;
        return RecoverDirectory(*tree);
    }

    void PowerCutAtEveryOperation(const Tree &from, const Tree &to, bool backup);

    Tree oldTree, newTree;
    std::vector<uint8_t> patch;
    std::string dir;
};

}  // namespace

TEST_F(ApplyTest, BringsTheTreeToItsNewStateAndTwiceIsHarmless)
{
    ASSERT_EQ(kPatchOk, Apply());
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
    EXPECT_EQ(FoldersOf(newTree), Directories(dir)) << "the folder the release no longer has is gone";
    EXPECT_EQ(kPatchOk, Apply()) << "already applied";
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
}

TEST_F(ApplyTest, AFolderTheReleaseNoLongerHasStaysOnlyForWhatElseItHolds)
{
    // What the user put in the folders of the deleted file: a file, an empty
    // folder. Without it both folders go.
    const struct {
        const char *extra;  // "" for nothing; ending in '/' for an empty folder
        std::vector<std::string> stay;
    } cases[] = {
        {"", {}},
        {"retired/old/notes.txt", {"retired", "retired/old"}},
        {"retired/notes.txt", {"retired"}},
        {"retired/old/mine/", {"retired", "retired/old", "retired/old/mine"}},
    };
    for (const auto &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("inst");
        WriteTree(dir, oldTree);
        Tree expected = newTree;
        const std::string extra = c.extra;
        if (!extra.empty() && extra.back() == '/')
            std::filesystem::create_directories(std::filesystem::u8path(dir + "/" + extra));
        else if (!extra.empty())
            WriteTree(dir, {{extra, "the user's"}}), expected[extra] = "the user's";
        ASSERT_EQ(kPatchOk, Apply()) << extra;
        EXPECT_EQ("", TreeDiff(expected, ReadTree(dir))) << extra;
        std::vector<std::string> dirs = FoldersOf(newTree);
        dirs.insert(dirs.end(), c.stay.begin(), c.stay.end());
        std::sort(dirs.begin(), dirs.end());
        EXPECT_EQ(dirs, Directories(dir)) << extra;
    }
}

TEST_F(ApplyTest, ReportsStartItemsProgressAndEnd)
{
    std::vector<int> ids;
    std::vector<std::string> items;
    int last = -1;
    bool monotonic = true;
    ASSERT_EQ(kPatchOk, Apply([&](int id, const void *data) {
        ids.push_back(id);
        if (id == 7)
            items.push_back(static_cast<const char *>(data));
        if (id == 5) {
            int v = *static_cast<const uint16_t *>(data);
            monotonic = monotonic && v >= last && v <= 32767;
            last = v;
        }
        return true;
    }));
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(8, ids.front());
    EXPECT_EQ(8, ids.back());
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(32767, last);
    EXPECT_NE(items.end(), std::find(items.begin(), items.end(), "lib\\vessa.dll")) << "shown as a Windows path";
}

TEST_F(ApplyTest, DoesNotApplyToAnotherStateAndChangesNothing)
{
    const std::pair<const char *, std::string> cases[] = {
        {"vido32.exe", "a different build"},        // neither old nor new
        {"data/old-only.dat", "edited by the user"},  // a file to delete was changed
        {"data/new/added.dat", "already there"},      // a file to add exists with other content
    };
    for (const auto &[rel, content] : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("inst");
        Tree before = oldTree;
        before[rel] = content;
        WriteTree(dir, before);
        EXPECT_EQ(kPatchDoesNotApply, Apply()) << rel;
        EXPECT_EQ("", TreeDiff(before, ReadTree(dir))) << rel;
    }
    RemoveTree(dir);
    dir = MakeTempDir("inst");
    Tree missing = oldTree;
    missing.erase("lib/vessa.dll");
    WriteTree(dir, missing);
    EXPECT_EQ(kPatchDoesNotApply, Apply()) << "a file to replace is missing";
    EXPECT_EQ("", TreeDiff(missing, ReadTree(dir)));
}

TEST_F(ApplyTest, APartlyUpdatedTreeIsFinished)
{
    RemoveTree(dir);
    dir = MakeTempDir("inst");
    Tree mixed = oldTree;
    mixed["vido32.exe"] = newTree["vido32.exe"];
    mixed.erase("data/old-only.dat");
    WriteTree(dir, mixed);
    ASSERT_EQ(kPatchOk, Apply());
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
}

// What a step changed, for the updater's log: each file it added, replaced
// or deleted, none when they were all new already, and none of a step that
// failed or was cancelled; its backup copies are not files of the step.
TEST_F(ApplyTest, CountsTheFilesItChanged)
{
    Tree mixed = oldTree;
    mixed["vido32.exe"] = newTree["vido32.exe"];
    mixed.erase("data/old-only.dat");
    Tree other = oldTree;
    other["vido32.exe"] = "a different build";
    const struct {
        const char *name;
        Tree before;
        bool backup, cancel;
        int result;
        size_t changed;
    } cases[] = {
        {"every file old", oldTree, false, false, kPatchOk, 6},
        {"with the backup", oldTree, true, false, kPatchOk, 6},
        {"every file new already", newTree, false, false, kPatchOk, 0},
        {"new already, with the backup", newTree, true, false, kPatchOk, 0},
        {"two files new already", mixed, false, false, kPatchOk, 4},
        {"a file of another version", other, false, false, kPatchDoesNotApply, 0},
        {"cancelled", oldTree, false, true, kPatchCancelled, 0},
    };
    for (const auto &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("inst");
        WriteTree(dir, c.before);
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        MemorySource src(patch.data(), patch.size());
        ApplyOptions options;
        options.backup = c.backup;
        size_t changed = 99;  // whatever it held before
        int items = 0;
        auto report = [&](int id, const void *) { return !(c.cancel && id == 7 && ++items == 3); };
        EXPECT_EQ(c.result, ApplyPatch(*tree, src, options, report, nullptr, &changed)) << c.name;
        EXPECT_EQ(c.changed, changed) << c.name;
    }
}

TEST_F(ApplyTest, CancelAtEveryReportLeavesTheTreeAsItWas)
{
    // Reports also come with time, so their number varies from run to run:
    // stop at each one in turn until a run ends before its stop. Only the
    // reports after the commit cannot undo it: those while the commit file is
    // there (the old versions being removed, on a slow disk), then the full
    // bar and the end.
    int cancelled = 0;
    for (int stopAt = 0;; ++stopAt) {
        RemoveTree(dir);
        dir = MakeTempDir("inst");
        WriteTree(dir, oldTree);
        int n = 0, firstCommitted = -1;
        int r = Apply([&](int, const void *) {
            if (firstCommitted < 0 && std::filesystem::exists(std::filesystem::path(dir) / kCommitName))
                firstCommitted = n;
            return n++ != stopAt;
        });
        if (n <= stopAt) {
            EXPECT_EQ(kPatchOk, r);
            break;
        }
        if (r == kPatchCancelled) {
            ++cancelled;
            EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir))) << "stopped at report " << stopAt;
        } else {
            EXPECT_EQ(kPatchOk, r);
            const int afterCommit = firstCommitted >= 0 ? std::min(firstCommitted, n - 2) : n - 2;
            EXPECT_GE(stopAt, afterCommit) << "only the reports after the commit may be ignored";
            EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
        }
    }
    EXPECT_GT(cancelled, 5);
}

TEST_F(ApplyTest, BackupKeepsTheVersionFromBeforeTheFirstStep)
{
    ASSERT_EQ(kPatchOk, Apply(Always, true));
    Tree after = ReadTree(dir);
    EXPECT_EQ(oldTree["vido32.exe"], after["backup/vido32.exe"]);
    EXPECT_EQ(oldTree["lib/vessa.dll"], after["backup/lib/vessa.dll"]);
    EXPECT_EQ(oldTree["data/old-only.dat"], after["backup/data/old-only.dat"]) << "deleted files are kept too";
    EXPECT_EQ(0u, after.count("backup/data/new/added.dat")) << "nothing to keep of an added file";

    // A second step of the same run over the same file keeps the first copy.
    std::mt19937 rng(5);
    Tree third = newTree;
    third["vido32.exe"] = Edited(newTree["vido32.exe"], Edit::Modify, 3, rng);
    patch = PatchBetween(newTree, third);
    ASSERT_EQ(kPatchOk, Apply(Always, true));
    EXPECT_EQ(oldTree["vido32.exe"], ReadTree(dir)["backup/vido32.exe"]);
}

// Cuts the power at every changing operation of a step with backup in turn;
// after what was never flushed is lost and the next call recovers, the tree
// is whole old or whole new (backups included), with no file or empty
// directory of the engine's left.
void ApplyTest::PowerCutAtEveryOperation(const Tree &from, const Tree &to, bool backup)
{
    patch = PatchBetween(from, to);
    RemoveTree(dir);
    dir = MakeTempDir("inst");
    WriteTree(dir, from);
    const std::vector<std::string> dirsBefore = Directories(dir);
    long operations;
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree counting(*real, dir, -1);
        ASSERT_EQ(kPatchOk, Apply(counting, Always, backup));
        operations = counting.Operations();
    }
    ASSERT_GT(operations, 10);
    Tree newWithBackup = to;
    for (const auto &[rel, content] : from)
        if (backup && (!to.count(rel) || to.at(rel) != content))
            newWithBackup["backup/" + rel] = content;
    int sawOld = 0, sawNew = 0;
    for (long cut = 0; cut < operations; ++cut) {
        RemoveTree(dir);
        dir = MakeTempDir("inst");
        WriteTree(dir, from);
        {
            std::unique_ptr<FileTree> real;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
            FaultTree faulty(*real, dir, cut);
            EXPECT_NE(kPatchOk, Apply(faulty, Always, backup)) << cut;
            EXPECT_GT(faulty.Operations(), cut) << "the power went at " << cut;
            // What was never flushed is lost with the power.
            faulty.Drop();
        }
        // For every third cut, the power goes again at each operation of the
        // recovery, until one recovery runs to its end.
        for (long again = 0; cut % 3 == 0; ++again) {
            ASSERT_LT(again, 400) << "a recovery cut short at every operation never ends; cut at " << cut;
            std::unique_ptr<FileTree> real;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
            FaultTree faulty(*real, dir, again);
            bool finished = false;
            try {
                RecoverDirectory(faulty);
                finished = true;
            } catch (const PowerCut &) {
            }
            faulty.Drop();
            if (finished)
                break;
        }
        ASSERT_EQ(kPatchOk, Recover()) << cut;
        Tree after = ReadTree(dir);
        if (after == from) {
            ++sawOld;
            EXPECT_EQ(dirsBefore, Directories(dir)) << "cut at operation " << cut;
        } else {
            // Once committed, the step is finished, backups included, and
            // the folders the release no longer has are gone.
            EXPECT_EQ("", TreeDiff(newWithBackup, after)) << "cut at operation " << cut;
            EXPECT_EQ(FoldersOf(newWithBackup), Directories(dir)) << "cut at operation " << cut;
            ++sawNew;
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(ApplyTest, APowerCutAtAnyOperationRecoversToTheOldOrTheNewTree)
{
    PowerCutAtEveryOperation(oldTree, newTree, true);
}

TEST_F(ApplyTest, APowerCutInAStepThatChangesOnlyASubdirectoryRecoversToo)
{
    // Nothing of this step is at the top (no backup folder to make either):
    // only the journal's own flush makes it last before the files below change.
    // The library is renamed: its delta reads the file the step deletes.
    Tree to = oldTree;
    std::mt19937 rng(3);
    to.erase("lib/vessa.dll");
    to["lib/vessa32.dll"] = Edited(oldTree["lib/vessa.dll"], Edit::Insert, 4, rng);
    to["lib/extra/new.dat"] = "new in lib";
    PowerCutAtEveryOperation(oldTree, to, false);
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(src, index));
    const auto renamed = std::find_if(index.entries.begin(), index.entries.end(),
                                      [](const PatchEntry &e) { return e.path == "lib/vessa32.dll"; });
    ASSERT_NE(index.entries.end(), renamed);
    ASSERT_EQ(kEncDelta, renamed->encoding);
    EXPECT_EQ(kOpDelete, index.entries[renamed->base].op);
    EXPECT_EQ("lib/vessa.dll", index.entries[renamed->base].path);
}

TEST_F(ApplyTest, RefusesToWorkThroughALink)
{
#if defined(_WIN32)
    GTEST_SKIP() << "links are tested on the native build";
#else
    std::string outside = MakeTempDir("outside");
    WriteTree(outside, {{"vessa.dll", oldTree["lib/vessa.dll"]}});
    std::filesystem::remove_all(dir + "/lib");
    std::filesystem::create_directory_symlink(outside, dir + "/lib");
    EXPECT_EQ(kPatchLinkInPath, Apply());
    EXPECT_EQ(oldTree["lib/vessa.dll"], ReadTree(outside)["vessa.dll"]);
    RemoveTree(outside);
#endif
}

TEST_F(ApplyTest, AMissingDirectoryIsRefused)
{
    RemoveTree(dir);
    EXPECT_EQ(kPatchBadDirectory, Apply());
}

// Copies from the new file read back the staged file as it is written, on
// disk and in the writer's buffer: at most all that is written, never from
// before its start or at its end; a copy past them is refused (28) with the
// tree as it was.
TEST(ApplyCopiesFromTheNewFile, ReadWhatTheStepWroteAndNothingBeyond)
{
    std::mt19937 rng(23);
    const std::string old = ProgramLike(rng, 200000), literal = ProgramLike(rng, (3u << 20) / 2);
    const int64_t n = static_cast<int64_t>(literal.size());
    const struct {
        const char *name;
        int64_t distance;
        uint64_t copy;
        int result;
    } cases[] = {
        {"all that is written", n, literal.size(), kPatchOk},
        {"from one byte before the start", n + 1, literal.size(), kPatchBadDelta},
        {"up to the byte it writes", n - 1, literal.size(), kPatchBadDelta},
    };
    for (const auto &c : cases) {
        const Tree from = {{"vido32.exe", old}, {"readme.txt", "release 6"}};
        // What the file would be, were the copy taken from the start.
        const std::string neu = literal + literal.substr(0, c.copy);
        PatchEntry e;
        e.op = kOpReplace;
        e.encoding = kEncDelta;
        e.path = "vido32.exe";
        e.oldSize = old.size();
        e.oldHash = Sha256Of(old.data(), old.size());
        e.newSize = literal.size() + c.copy;
        e.newHash = Sha256Of(neu.data(), neu.size());
        const std::vector<uint8_t> patch = WritePatch(
            {e}, {AssembleDelta(CommandStream({{literal.size(), c.distance, c.copy, true}}), {},
                                std::vector<uint8_t>(literal.begin(), literal.end()))});
        const std::string dir = MakeTempDir("self");
        WriteTree(dir, from);
        StepFailure failure;
        EXPECT_EQ(c.result, ApplyBytes(dir, patch, Always, false, &failure)) << c.name;
        Tree expected = from;
        if (c.result == kPatchOk)
            expected["vido32.exe"] = neu;
        else
            EXPECT_EQ("vido32.exe", failure.path) << c.name;
        EXPECT_EQ("", TreeDiff(expected, ReadTree(dir))) << c.name;
        RemoveTree(dir);
    }
}
