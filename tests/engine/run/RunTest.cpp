// Several steps as one update: kept whole, put back whole, whatever stops it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "Apply.h"
#include "BuiltPatches.h"
#include "FaultTree.h"
#include "FolderStatus.h"
#include "PatchFormat.h"
#include "Run.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

namespace fs = std::filesystem;

bool Always(int, const void *) { return true; }

// Three releases: files replaced twice, deleted and added again, added and
// then replaced, a folder made, a folder the later releases no longer have.
struct Releases {
    Tree r1, r2, r3;
    std::vector<uint8_t> p12, p23;

    Releases()
    {
        std::mt19937 rng(5);
        r1 = {{"vido32.exe", ProgramLike(rng, 20000)},
              {"lib/vessa.dll", ProgramLike(rng, 30000)},
              {"data/old.cfg", "retired"},
              {"help/vido.hlp", std::string(5000, 'h')},
              {"maps/a.map", "map a"},
              {"retired/old.hlp", "gone in 2"}};
        r2 = r1;
        r2.erase("retired/old.hlp");
        r2["vido32.exe"] = Edited(r1["vido32.exe"], Edit::Insert, 5, rng);
        r2["lib/vessa.dll"] = Edited(r1["lib/vessa.dll"], Edit::Modify, 5, rng);
        r2.erase("data/old.cfg");
        r2["data/new/added.dat"] = "added in 2";
        r3 = r2;
        r3["vido32.exe"] = Edited(r2["vido32.exe"], Edit::Modify, 5, rng);
        r3["data/new/added.dat"] = "replaced in 3";
        r3["data/old.cfg"] = "back in 3";
        r3.erase("maps/a.map");
        r3["maps/b.map"] = "map b";
        p12 = PatchBetween(r1, r2);
        p23 = PatchBetween(r2, r3);
    }
};

// The engine's own names: none may be left once a run has ended.
std::string Leftovers(const Tree &t)
{
    std::string found;
    for (const auto &[rel, content] : t) {
        size_t slash = rel.rfind('/');
        std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        if (name.compare(0, 9, ".vtpatch.") == 0 || (name.size() > 7 && name.back() == '~'))
            found += " " + rel;
    }
    return found;
}

Tree WithoutOwn(Tree t)
{
    for (auto it = t.begin(); it != t.end();)
        it = !Leftovers({*it}).empty() ? t.erase(it) : std::next(it);
    return t;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { RemoveTree(dir); }

    void Fresh(const Tree &extra = Tree())
    {
        if (!dir.empty())
            RemoveTree(dir);
        dir = MakeTempDir("run");
        Tree start = rel.r1;
        start.insert(extra.begin(), extra.end());
        WriteTree(dir, start);
        dirsBefore = Directories(dir);
    }

    // begin, the steps in order, then commit or undo; the first failure of a
    // step undoes the run and is returned.
    int Chain(FileTree &tree, const std::vector<const std::vector<uint8_t> *> &patches, bool backup, bool commit,
              RunReport *endReport = nullptr)
    {
        RunJournal run;
        RunReport report;
        if (int r = BeginRun(tree, run, report, &failure))
            return r;
        int failed = kPatchOk;
        for (const auto *p : patches) {
            MemorySource src(p->data(), p->size());
            ApplyOptions options;
            options.backup = backup;
            options.run = &run;
            if ((failed = ApplyPatch(tree, src, options, Always, &failure)) != kPatchOk)
                break;
        }
        RunReport &end = endReport ? *endReport : report;
        end = RunReport();
        int r = failed == kPatchOk && commit ? CommitRun(tree, run, end, &failure) : UndoRun(tree, run, end, &failure);
        return r != kPatchOk ? r : failed;
    }
    int Chain(const std::vector<const std::vector<uint8_t> *> &patches, bool backup, bool commit,
              RunReport *endReport = nullptr)
    {
        std::unique_ptr<FileTree> tree;
        if (int r = OpenNativeTree(dir, tree))
            return r;
        return Chain(*tree, patches, backup, commit, endReport);
    }
    int Recover(RunReport *report = nullptr)
    {
        std::unique_ptr<FileTree> tree;
        if (int r = OpenNativeTree(dir, tree))
            return r;
        return RecoverDirectory(*tree, &failure, report);
    }
    void ExpectBefore(const std::string &why, const Tree &extra = Tree())
    {
        Tree want = rel.r1;
        want.insert(extra.begin(), extra.end());
        Tree now = ReadTree(dir);
        EXPECT_EQ("", TreeDiff(want, now)) << why;
        for (const auto &[p, content] : extra)
            now.erase(p);
        EXPECT_EQ("", Leftovers(now)) << why;
        EXPECT_EQ(dirsBefore, Directories(dir)) << why;
    }
    // The power goes at the `at`-th changing operation of `work` on the
    // folder, and comes back after it.
    void CutAt(long at, const std::function<void(FaultTree &)> &work)
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree faulty(*real, dir, at);
        try {
            work(faulty);
        } catch (const PowerCut &) {
        }
        faulty.Drop();
    }
    // The recovery cut short at its every changing operation in turn, until
    // one runs to its end before its cut (at most `most` cuts): `cutShort`
    // hears each one cut, with its result and its record of why. Returns how
    // many were cut.
    long CutTheRecoveryAtEachOperation(long most,
                                       const std::function<void(long at, int result, const StepFailure &why)> &cutShort)
    {
        for (long at = 0; at < most; ++at) {
            int result = kPatchOk;
            StepFailure why;
            bool ended = false;
            CutAt(at, [&](FaultTree &t) {
                result = RecoverDirectory(t, &why);
                ended = t.Operations() <= at;
            });
            if (ended) {
                EXPECT_EQ(kPatchOk, result) << "the recovery ran to its end before operation " << at;
                return at;
            }
            cutShort(at, result, why);
        }
        ADD_FAILURE() << "the recovery still runs after " << most << " cuts";
        return most;
    }

    Releases rel;
    std::string dir;
    std::vector<std::string> dirsBefore;
    StepFailure failure;
};

}  // namespace

TEST_F(RunTest, CommittedKeepsTheLastReleaseAndLeavesNothingOfItsOwn)
{
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, false, true));
    Tree now = ReadTree(dir);
    EXPECT_EQ("", TreeDiff(rel.r3, now));
    EXPECT_EQ("", Leftovers(now));
    // Held by its kept file until the end of the run, then gone.
    EXPECT_EQ(FoldersOf(rel.r3), Directories(dir)) << "the folder the releases no longer have";
}

// A folder that was there before the run and that a step of it leaves
// empty goes with that step's commit; undoing the run makes it again.
TEST_F(RunTest, AFolderAStepEmptiedComesBackWithAnUndo)
{
    Tree withTool = rel.r1;
    withTool["tools/sub/t.ini"] = "added by the run";
    const std::vector<uint8_t> add = PatchBetween(rel.r1, withTool), remove = PatchBetween(withTool, rel.r1);
    for (bool commit : {false, true}) {
        Fresh();
        std::filesystem::create_directories(std::filesystem::u8path(dir + "/tools/sub"));
        dirsBefore = Directories(dir);
        ASSERT_EQ(kPatchOk, Chain({&add, &remove}, false, commit)) << commit;
        if (commit) {
            EXPECT_EQ("", TreeDiff(rel.r1, ReadTree(dir)));
            EXPECT_EQ(FoldersOf(rel.r1), Directories(dir)) << "emptied by the second step";
        } else {
            ExpectBefore("the folders the second step removed are back");
        }
    }
}

// Folders an earlier step of the run made (and one under a folder that was
// there) that a later step empties: the run's journal lists each once, as
// made by the run, so the run is undone, committed, or put back when left
// open, whichever way it ends.
TEST_F(RunTest, AFolderTheRunMadeThatALaterStepEmptiesGoesWithTheRun)
{
    Tree made = rel.r1;
    made["tools/sub/t.ini"] = "added by the first step";
    made["help/extra/e.hlp"] = "added under a folder that was there";
    const std::vector<uint8_t> add = PatchBetween(rel.r1, made), remove = PatchBetween(made, rel.r1);
    for (const char *end : {"undo", "commit", "left open"}) {
        Fresh();
        const std::string how = end;
        if (how == "left open") {
            std::unique_ptr<FileTree> tree;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
            RunJournal run;
            RunReport report;
            ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
            for (const auto *p : {&add, &remove}) {
                MemorySource src(p->data(), p->size());
                ApplyOptions options;
                options.run = &run;
                ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
            }
        } else {
            ASSERT_EQ(kPatchOk, Chain({&add, &remove}, false, how == "commit")) << how;
        }
        ASSERT_EQ(kPatchOk, Recover()) << how << ": " << failure.path << ": " << failure.detail;
        ExpectBefore(how);
    }
}

TEST_F(RunTest, UndoneGivesBackTheTreeAsItWasByteForByte)
{
    RunReport report;
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, false, &report));
    ExpectBefore("undone");
    std::map<std::string, std::string> said;
    for (const auto &[word, path] : report.lines)
        said[path] = word;
    EXPECT_EQ("restored", said["vido32.exe"]) << "replaced twice, back to the first";
    EXPECT_EQ("restored", said["data/old.cfg"]) << "deleted, added again, back to the first";
    EXPECT_EQ("restored", said["maps/a.map"]);
    EXPECT_EQ("removed", said["data/new/added.dat"]) << "added, then replaced";
    EXPECT_EQ("removed", said["maps/b.map"]);
    EXPECT_EQ(0u, said.count("help/vido.hlp")) << "never changed";
}

TEST_F(RunTest, AStepThatFailsPutsTheWholeRunBack)
{
    // The second step does not apply: its first file is neither state.
    std::vector<uint8_t> wrong = PatchBetween(rel.r3, rel.r1);
    EXPECT_EQ(kPatchDoesNotApply, Chain({&rel.p12, &wrong}, true, true));
    ExpectBefore("the first step is undone with the run");
}

TEST_F(RunTest, ABackupIsOfTheFilesBeforeTheRunAndGoesWithAnUndo)
{
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, true));
    Tree now = ReadTree(dir);
    Tree want = rel.r3;
    // Every file the run replaced or deleted, as it was before the run.
    for (const char *p : {"vido32.exe", "lib/vessa.dll", "data/old.cfg", "maps/a.map", "retired/old.hlp"})
        want[std::string("backup/") + p] = rel.r1[p];
    EXPECT_EQ("", TreeDiff(want, now));

    Fresh();
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, false));
    ExpectBefore("no backup folder either");
}

TEST_F(RunTest, AnEarlierBackupFolderIsKeptAndTheNewCopiesGoBesideIt)
{
    const Tree earlier = {{"backup/vido32.exe", "the user's copy from an earlier update"},
                          {"backup (2)/note.txt", "someone's folder"}};
    Fresh(earlier);
    RunReport report;
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, true, &report));
    Tree now = ReadTree(dir);
    for (const auto &[p, content] : earlier)
        EXPECT_EQ(content, now[p]) << p << " untouched";
    EXPECT_EQ(rel.r1["vido32.exe"], now["backup (3)/vido32.exe"]);
    EXPECT_EQ(rel.r1["maps/a.map"], now["backup (3)/maps/a.map"]);
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ("backup", report.lines[0].first);
    EXPECT_EQ("backup (3)", report.lines[0].second);

    Fresh(earlier);
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, false));
    ExpectBefore("undone, the earlier folders as they were", earlier);
}

TEST_F(RunTest, ARunLeftOpenIsPutBackByTheNextCallerAndNotByItsOwner)
{
    {
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        RunJournal run;
        RunReport report;
        ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
        for (const auto *p : {&rel.p12, &rel.p23}) {
            MemorySource src(p->data(), p->size());
            ApplyOptions options;
            options.run = &run;
            ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
        }
        EXPECT_EQ("", TreeDiff(rel.r3, WithoutOwn(ReadTree(dir)))) << "the owner's steps see their own run";
        // The process ends here with the run open.
    }
    // A step by itself, with no run of its own, puts the run back first.
    std::vector<uint8_t> p13 = PatchBetween(rel.r1, rel.r3);
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    MemorySource src(p13.data(), p13.size());
    ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, ApplyOptions(), Always, &failure));
    Tree now = ReadTree(dir);
    EXPECT_EQ("", TreeDiff(rel.r3, now));
    EXPECT_EQ("", Leftovers(now));
}

// Remove and rename fail on one chosen file while the run is put back.
TEST_F(RunTest, AFileThatCannotBePutBackNowWaitsAndTheRestGoesBack)
{
    for (const char *op : {"remove", "rename"}) {
        Fresh();
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree held(*real, dir, -1);
        bool undoing = false;
        held.before = [&](long, const char *what, const std::string &path) {
            return undoing && what == std::string(op) && path.compare(0, 10, "vido32.exe") == 0 ? kPatchFileInUse : 0;
        };
        RunJournal run;
        RunReport report;
        ASSERT_EQ(kPatchOk, BeginRun(held, run, report));
        for (const auto *p : {&rel.p12, &rel.p23}) {
            MemorySource src(p->data(), p->size());
            ApplyOptions options;
            options.run = &run;
            ASSERT_EQ(kPatchOk, ApplyPatch(held, src, options, Always));
        }
        undoing = true;
        failure = StepFailure();
        EXPECT_EQ(kPatchUndoPending, UndoRun(held, run, report, &failure)) << op;
        EXPECT_EQ("vido32.exe", failure.path) << op;
        EXPECT_EQ(kPatchFileInUse, failure.cause) << op;
        bool listed = false;
        for (const auto &[word, path] : report.lines)
            listed = listed || (word == "unfinished" && path == "vido32.exe");
        EXPECT_TRUE(listed) << op;
        Tree now = ReadTree(dir);
        EXPECT_EQ(rel.r1["lib/vessa.dll"], now["lib/vessa.dll"]) << op << ": the rest is back";
        EXPECT_EQ(1u, now.count(".vtpatch.run")) << op << ": the journal stays for the next call";
        real.reset();

        // The file is free again: the next caller finishes.
        ASSERT_EQ(kPatchOk, Recover()) << op;
        ExpectBefore(std::string("finished by the next call after a failed ") + op);
    }
}

TEST_F(RunTest, LeftoversAtTheRunsNamesAreNeverTakenForItsOwn)
{
    // A planted NAME.vtrun~ is refused before anything is written...
    Fresh({{"vido32.exe.vtrun~", "planted"}});
    EXPECT_EQ(kPatchLeftoverInTheWay, Chain({&rel.p12}, false, true));
    EXPECT_EQ("vido32.exe.vtrun~", failure.path);
    ExpectBefore("refused", {{"vido32.exe.vtrun~", "planted"}});

    // ...and a file that the run added but that changed since is left where
    // it is when the run is put back.
    Fresh();
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    RunJournal run;
    RunReport report;
    ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
    MemorySource src(rel.p12.data(), rel.p12.size());
    ApplyOptions options;
    options.run = &run;
    ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
    WriteTree(dir, {{"data/new/added.dat", "the user's own since"}});
    ASSERT_EQ(kPatchOk, UndoRun(*tree, run, report));
    Tree now = ReadTree(dir);
    EXPECT_EQ("the user's own since", now["data/new/added.dat"]);
    now.erase("data/new/added.dat");
    EXPECT_EQ("", TreeDiff(rel.r1, now));
    EXPECT_EQ("", Leftovers(now));
}

// The power goes at every changing operation of a whole run, its steps, its
// end and (for some of the cuts) of the recovery after it: the next caller
// always finds the tree as it was, or (once committed) the last release.
class RunPowerCut : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunPowerCut, AtAnyOperationLeavesTheTreeBeforeOrWhole)
{
    const bool commit = GetParam();
    long operations;
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree counting(*real, dir, -1);
        ASSERT_EQ(kPatchOk, Chain(counting, {&rel.p12, &rel.p23}, true, commit));
        operations = counting.Operations();
    }
    Tree whole = rel.r3;
    for (const char *p : {"vido32.exe", "lib/vessa.dll", "data/old.cfg", "maps/a.map", "retired/old.hlp"})
        whole[std::string("backup/") + p] = rel.r1[p];
    int sawBefore = 0, sawWhole = 0;
    for (long cut = 0; cut < operations; ++cut) {
        Fresh();
        CutAt(cut, [&](FaultTree &t) { Chain(t, {&rel.p12, &rel.p23}, true, commit); });
        // The recovery itself cut short, at its every operation, for every
        // fifth cut of the run.
        if (cut % 5 == 0)
            CutTheRecoveryAtEachOperation(400, [](long, int, const StepFailure &) {});
        ASSERT_EQ(kPatchOk, Recover()) << "cut at " << cut;
        Tree now = ReadTree(dir);
        EXPECT_EQ("", Leftovers(now)) << "cut at " << cut;
        if (TreeDiff(rel.r1, now).empty()) {
            ++sawBefore;
            EXPECT_EQ(dirsBefore, Directories(dir)) << "cut at " << cut;
        } else {
            EXPECT_TRUE(commit) << "an undone run came back part way; cut at " << cut;
            EXPECT_EQ("", TreeDiff(whole, now)) << "cut at " << cut;
            EXPECT_EQ(FoldersOf(whole), Directories(dir)) << "the folder the run emptied stays; cut at " << cut;
            ++sawWhole;
        }
    }
    EXPECT_GT(sawBefore, 0);
    if (commit) {
        EXPECT_GT(sawWhole, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Run, RunPowerCut, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Committed" : "Undone"; });

// A recovery that stops dead while it puts a file of the run back (an
// exception: out of memory, say) still tells its caller why, in the
// caller's own record: never in one of the undo's that is gone.
TEST_F(RunTest, AnUndoStoppedByAThrowTellsItsCallerWhy)
{
    ASSERT_EQ(kPatchOk, Chain({&rel.p12}, true, true));
    Fresh();
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        RunJournal run;
        RunReport report;
        ASSERT_EQ(kPatchOk, BeginRun(*real, run, report));
        MemorySource src(rel.p12.data(), rel.p12.size());
        ApplyOptions options;
        options.run = &run;
        ASSERT_EQ(kPatchOk, ApplyPatch(*real, src, options, Always));
    }
    const long stopped = CutTheRecoveryAtEachOperation(200, [](long at, int result, const StepFailure &why) {
        EXPECT_EQ(kPatchInternalError, result) << at;
        EXPECT_EQ(kPatchInternalError, why.cause) << "cut at " << at;
    });
    EXPECT_GT(stopped, 2);
    ASSERT_EQ(kPatchOk, Recover());
    ExpectBefore("after the undo");
}

// Another program's version of a file the run replaced is never removed to
// put the run's back: the undo waits on it, and keeps the file from before.
TEST_F(RunTest, AFileChangedByAnotherDuringTheRunIsNeitherRemovedNorLost)
{
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    RunJournal run;
    RunReport report;
    ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
    MemorySource src(rel.p12.data(), rel.p12.size());
    ApplyOptions options;
    options.run = &run;
    ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
    const std::string theirs = "written by another program during the update";
    WriteTree(dir, {{"vido32.exe", theirs}});
    EXPECT_EQ(kPatchUndoPending, UndoRun(*tree, run, report, &failure));
    EXPECT_EQ("vido32.exe", failure.path);
    EXPECT_EQ(kPatchRecoveryFailed, failure.cause);
    tree.reset();
    for (int call = 0; call < 2; ++call) {
        Tree now = ReadTree(dir);
        EXPECT_EQ(theirs, now["vido32.exe"]) << call;
        EXPECT_EQ(rel.r1["vido32.exe"], now["vido32.exe.vtrun~"]) << call << ": the version from before is kept";
        EXPECT_EQ(rel.r1["lib/vessa.dll"], now["lib/vessa.dll"]) << call << ": the rest went back";
        failure = StepFailure();
        EXPECT_EQ(kPatchUndoPending, Recover()) << call << ": the next caller waits on it too";
    }
    // Once that version is moved away, the next call finishes.
    std::remove((dir + "/vido32.exe").c_str());
    ASSERT_EQ(kPatchOk, Recover());
    ExpectBefore("finished once the other version was moved away");
}

namespace {

// A run's steps applied and the run left open, as a process that ends
// leaves it.
void LeaveOpen(const std::string &dir, const std::vector<const std::vector<uint8_t> *> &patches, bool backup)
{
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    RunJournal run;
    RunReport report;
    ASSERT_EQ(kPatchOk, BeginRun(*tree, run, report));
    for (const auto *p : patches) {
        MemorySource src(p->data(), p->size());
        ApplyOptions options;
        options.run = &run;
        options.backup = backup;
        ASSERT_EQ(kPatchOk, ApplyPatch(*tree, src, options, Always));
    }
}

}  // namespace

// Copies of genuine journals, put back later by anyone who can write into
// the folder, are the engine's own work but not its current one: refused,
// and nothing of the folder (the later release, a saved game, the backup)
// is touched.
TEST_F(RunTest, AJournalOfAnEarlierRunOrStepPutBackLaterIsRefusedAndChangesNothing)
{
    // A run cut short with a backup, its journal copied aside, and put back.
    LeaveOpen(dir, {&rel.p12}, true);
    const std::string stolenRun = ReadTree(dir).at(".vtpatch.run");
    ASSERT_EQ(kPatchOk, Recover());
    // A step cut short while it swapped, its journal copied aside, put back.
    std::string stolenStep;
    CutAt(-1, [&](FaultTree &t) {
        int renames = 0;
        t.before = [&](long, const char *what, const std::string &) {
            if (std::string(what) == "rename" && ++renames == 3)
                throw PowerCut();
            return 0;
        };
        MemorySource src(rel.p12.data(), rel.p12.size());
        ApplyPatch(t, src, ApplyOptions(), Always);
    });
    stolenStep = ReadTree(dir).at(".vtpatch.journal");
    ASSERT_EQ(kPatchOk, Recover());
    ExpectBefore("both put back");
    // Then a good update with a backup, and a game saved since.
    ASSERT_EQ(kPatchOk, Chain({&rel.p12, &rel.p23}, true, true));
    WriteTree(dir, {{"saves/game1.sav", "the user's game"}});
    const Tree updated = ReadTree(dir);
    ASSERT_EQ(1u, updated.count("backup/vido32.exe"));
    for (const auto &[name, text] : {std::make_pair(".vtpatch.run", stolenRun), std::make_pair(".vtpatch.runend", stolenRun),
                                     std::make_pair(".vtpatch.journal", stolenStep),
                                     std::make_pair(".vtpatch.commit", stolenStep)}) {
        WriteTree(dir, {{name, text}});
        failure = StepFailure();
        EXPECT_EQ(kPatchJournalNotCurrent, Recover()) << name;
        EXPECT_EQ(name, failure.path);
        Tree now = ReadTree(dir);
        now.erase(name);
        EXPECT_EQ("", TreeDiff(updated, now)) << name;
        // A new run does not start over it either.
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        RunJournal run;
        RunReport report;
        EXPECT_EQ(kPatchJournalNotCurrent, BeginRun(*tree, run, report)) << name;
        EXPECT_TRUE(report.lines.empty());
        ASSERT_TRUE(fs::remove(fs::u8path(dir + "/" + name)));
    }
    EXPECT_EQ("", TreeDiff(updated, ReadTree(dir)));
}

// A copy the run kept, changed while the run was left open: never put back.
// The rest of the run is, the result names the file, and the run's journal
// stays so that nothing is lost; a second try says the same.
TEST_F(RunTest, AKeptCopyThatIsNotWhatWasKeptIsNeverPutBack)
{
    LeaveOpen(dir, {&rel.p12, &rel.p23}, false);
    const Tree open = ReadTree(dir);
    ASSERT_EQ(1u, open.count("vido32.exe.vtrun~"));
    WriteTree(dir, {{"vido32.exe.vtrun~", "planted program, not Vantrell"}});
    for (int attempt = 0; attempt < 2; ++attempt) {
        failure = StepFailure();
        RunReport report;
        EXPECT_EQ(kPatchRestoreMismatch, Recover(&report));
        EXPECT_EQ("vido32.exe", failure.path);
        Tree now = ReadTree(dir);
        EXPECT_EQ(rel.r3.at("vido32.exe"), now.at("vido32.exe")) << "the planted bytes never come in";
        EXPECT_EQ("planted program, not Vantrell", now.at("vido32.exe.vtrun~"));
        EXPECT_EQ(rel.r1.at("lib/vessa.dll"), now.at("lib/vessa.dll")) << "the rest is put back";
        EXPECT_EQ(1u, now.count(".vtpatch.run"));
        bool named = false;
        for (const auto &[word, path] : report.lines)
            named = named || (word == "unfinished" && path == "vido32.exe");
        EXPECT_TRUE(named);
    }
}

// The same for a step's own copy of an old version, changed under the step
// once moved aside: neither the step's rollback nor a later recovery puts
// it back.
TEST_F(RunTest, AStepsOldVersionChangedUnderItIsNeverPutBack)
{
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree planting(*real, dir, -1);
        planting.before = [&](long, const char *what, const std::string &path) {
            // vido32.exe's new version about to come in, its old one aside.
            if (std::string(what) == "rename" && path == "vido32.exe.vtnew~") {
                WriteTree(dir, {{"vido32.exe.vtold~", "planted"}});
                return static_cast<int>(kPatchIoError);
            }
            return 0;
        };
        MemorySource src(rel.p12.data(), rel.p12.size());
        EXPECT_EQ(kPatchRecoveryFailed, ApplyPatch(planting, src, ApplyOptions(), Always, &failure));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Tree now = ReadTree(dir);
        EXPECT_EQ(0u, now.count("vido32.exe")) << "nothing planted took its place";
        EXPECT_EQ("planted", now.at("vido32.exe.vtold~"));
        failure = StepFailure();
        EXPECT_EQ(kPatchRestoreMismatch, Recover());
        EXPECT_EQ("vido32.exe", failure.path);
    }
}

// What a support person is shown of a folder: the run's journal and whether
// it is acted on, and each kept copy against what was kept. Nothing changes.
TEST_F(RunTest, TheFoldersStatusShowsEachJournalAndEachKeptCopy)
{
    LeaveOpen(dir, {&rel.p12}, false);
    WriteTree(dir, {{"vido32.exe.vtrun~", "planted program, not Vantrell"}});
    const Tree before = ReadTree(dir);
    auto status = [&] {
        std::unique_ptr<FileTree> tree;
        EXPECT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        StepContext ctx{*tree, nullptr, nullptr, &failure};
        std::vector<std::string> lines;
        EXPECT_EQ(kPatchOk, DescribeFolder(ctx, lines));
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all;
    };
    std::string shown = status();
    EXPECT_NE(std::string::npos, shown.find(".vtpatch.run: the current one\n")) << shown;
    EXPECT_NE(std::string::npos, shown.find("kept vido32.exe: vido32.exe.vtrun~ is NOT the version that was kept\n"))
        << shown;
    EXPECT_NE(std::string::npos,
              shown.find("kept lib/vessa.dll: lib/vessa.dll.vtrun~ is the version that was there before the update\n"))
        << shown;
    EXPECT_EQ("", TreeDiff(before, ReadTree(dir)));
    // The same journal in another folder is shown for what it is there.
    std::string other = MakeTempDir("other");
    WriteTree(other, {{".vtpatch.run", before.at(".vtpatch.run")}});
    std::swap(dir, other);
    shown = status();
    std::swap(dir, other);
    EXPECT_NE(std::string::npos, shown.find(".vtpatch.run: not acted on: written for another folder\n")) << shown;
    RemoveTree(other);
}

namespace {

bool EndsWith(const std::string &s, const char *tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// A kept copy that cannot be removed at the commit: the run stands (its
// files are the last release), the result says the clean-up waits (50) and
// the run's journal stays for the next call, which finishes it.
TEST_F(RunTest, ACommitThatCannotRemoveAKeptCopyWaitsWithItsJournal)
{
    std::unique_ptr<FileTree> real;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
    FaultTree held(*real, dir, -1);
    bool committing = false;
    held.before = [&](long, const char *what, const std::string &path) {
        return committing && what == std::string("remove") && path == "vido32.exe.vtrun~" ? kPatchFileInUse : 0;
    };
    RunJournal run;
    RunReport report;
    ASSERT_EQ(kPatchOk, BeginRun(held, run, report));
    for (const auto *p : {&rel.p12, &rel.p23}) {
        MemorySource src(p->data(), p->size());
        ApplyOptions options;
        options.run = &run;
        ASSERT_EQ(kPatchOk, ApplyPatch(held, src, options, Always));
    }
    committing = true;
    EXPECT_EQ(kPatchCleanupPending, CommitRun(held, run, report, &failure));
    EXPECT_EQ("vido32.exe", failure.path);
    Tree now = ReadTree(dir);
    EXPECT_EQ("", TreeDiff(rel.r3, WithoutOwn(now)));
    EXPECT_EQ(1u, now.count("vido32.exe.vtrun~"));
    EXPECT_EQ(1u, now.count(".vtpatch.runend")) << "the journal stays for the next call";
    real.reset();
    ASSERT_EQ(kPatchOk, Recover());
    now = ReadTree(dir);
    EXPECT_EQ("", TreeDiff(rel.r3, now)) << "finished by the next call";
    EXPECT_EQ("", Leftovers(now));
}

// A step of the run whose own rollback could not finish (44: its staged
// file held) is rolled back by the undo first: while it still cannot be,
// the undo waits (53) with both journals; once it can, the whole run goes.
TEST_F(RunTest, AnUndoAfterAStepThatLeft44RollsThatStepBackFirst)
{
    for (bool stillHeld : {true, false}) {
        Fresh();
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree held(*real, dir, -1);
        bool swapFails = false, holding = false;
        held.before = [&](long, const char *what, const std::string &path) {
            if (swapFails && what == std::string("rename") && path == "vido32.exe.vtnew~") {
                swapFails = false;
                holding = true;
                return static_cast<int>(kPatchIoError);
            }
            return holding && what == std::string("remove") && EndsWith(path, ".vtnew~") ? kPatchFileInUse : 0;
        };
        RunJournal run;
        RunReport report;
        ASSERT_EQ(kPatchOk, BeginRun(held, run, report));
        MemorySource first(rel.p12.data(), rel.p12.size()), second(rel.p23.data(), rel.p23.size());
        ApplyOptions options;
        options.run = &run;
        ASSERT_EQ(kPatchOk, ApplyPatch(held, first, options, Always));
        swapFails = true;
        ASSERT_EQ(kPatchRecoveryFailed, ApplyPatch(held, second, options, Always)) << stillHeld;
        ASSERT_EQ(1u, ReadTree(dir).count(".vtpatch.journal")) << stillHeld;
        holding = stillHeld;
        failure = StepFailure();
        const int undone = UndoRun(held, run, report, &failure);
        if (stillHeld) {
            EXPECT_EQ(kPatchUndoPending, undone);
            const Tree now = ReadTree(dir);
            EXPECT_EQ(1u, now.count(".vtpatch.journal")) << "the step's journal stays";
            EXPECT_EQ(1u, now.count(".vtpatch.run")) << "and the run's";
            real.reset();
            ASSERT_EQ(kPatchOk, Recover()) << "the next call, once the file is free";
        } else {
            EXPECT_EQ(kPatchOk, undone);
        }
        ExpectBefore(stillHeld ? "finished by the next call" : "undone");
    }
}

// A folder flush that fails while the run is put back: what was put back may
// not last, so the undo does not say it is done, and the run's journal stays
// as long as anything was put back since the last flush that worked. Each
// flush of the undo fails in turn; the next call always finishes.
TEST_F(RunTest, AFolderFlushThatFailsDuringTheUndoIsNeverDone)
{
    long flushes = -1;
    // The first time round counts the flushes, none failing.
    for (long failing = -1; flushes < 0 || failing < flushes; ++failing) {
        Fresh();
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree faulty(*real, dir, -1);
        bool undoing = false, journalGone = false, failed = false, goneBeforeFailure = false;
        long seen = 0;
        faulty.before = [&](long, const char *what, const std::string &path) {
            if (!undoing)
                return 0;
            if (what == std::string("remove") && path == ".vtpatch.run")
                journalGone = true;
            if (what != std::string("sync") || seen++ != failing)
                return 0;
            failed = true;
            goneBeforeFailure = journalGone;
            return static_cast<int>(kPatchIoError);
        };
        RunJournal run;
        RunReport report;
        ASSERT_EQ(kPatchOk, BeginRun(faulty, run, report));
        for (const auto *p : {&rel.p12, &rel.p23}) {
            MemorySource src(p->data(), p->size());
            ApplyOptions options;
            options.run = &run;
            ASSERT_EQ(kPatchOk, ApplyPatch(faulty, src, options, Always));
        }
        undoing = true;
        const int undone = UndoRun(faulty, run, report, &failure);
        if (flushes < 0) {
            ASSERT_EQ(kPatchOk, undone);
            flushes = seen;
            ASSERT_GT(flushes, 1);
            ExpectBefore("undone");
            continue;
        }
        ASSERT_TRUE(failed) << "flush " << failing;
        EXPECT_NE(kPatchOk, undone) << "flush " << failing << " failed";
        if (!goneBeforeFailure) {
            EXPECT_EQ(1u, ReadTree(dir).count(".vtpatch.run")) << "flush " << failing << ": the journal stays";
        }
        real.reset();
        ASSERT_EQ(kPatchOk, Recover()) << "flush " << failing;
        ExpectBefore("finished after flush " + std::to_string(failing) + " failed");
    }
}
