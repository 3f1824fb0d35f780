// A step against a tree that changes under it, files it cannot finish with,
// and read-only files: the engine acts only on what it made, and says why it
// stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "Apply.h"
#include "BuiltPatches.h"
#include "FaultTree.h"
#include "Steps.h"
#include "PatchCheck.h"
#include "Trees.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

bool Always(int, const void *) { return true; }

class HostileTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(7);
        oldTree = {{"vido32.exe", ProgramLike(rng, 200000)},
                   {"lib/vessa.dll", ProgramLike(rng, 300000)},
                   {"lib/big.dat", ProgramLike(rng, 3000000)},
                   {"data/old.cfg", "retired"}};
        newTree = oldTree;
        newTree["vido32.exe"] = Edited(oldTree["vido32.exe"], Edit::Modify, 5, rng);
        newTree["lib/vessa.dll"] = Edited(oldTree["lib/vessa.dll"], Edit::Insert, 5, rng);
        newTree["lib/big.dat"] = Edited(oldTree["lib/big.dat"], Edit::Modify, 5, rng);
        newTree["lib/added.dat"] = "added";
        newTree.erase("data/old.cfg");
        patch = PatchBetween(oldTree, newTree);
        dir = MakeTempDir("hostile");
        WriteTree(dir, oldTree);
    }
    void TearDown() override { RemoveTree(dir); }

    int Apply(FileTree &tree, const StepReporter &report = Always, bool backup = false)
    {
        failure = StepFailure();
        return ApplyBytes(tree, dir, patch, report, backup, &failure);
    }
    int Apply(const StepReporter &report = Always, bool backup = false)
    {
        failure = StepFailure();
        return ApplyBytes(dir, patch, report, backup, &failure);
    }
    bool ReadOnly(const std::string &rel)
    {
        return (fs::status(fs::u8path(dir + "/" + rel)).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    void MakeReadOnly(const std::string &rel)
    {
        fs::permissions(fs::u8path(dir + "/" + rel), fs::perms::owner_write | fs::perms::group_write |
                                                          fs::perms::others_write,
                        fs::perm_options::remove);
    }

    Tree oldTree, newTree;
    std::vector<uint8_t> patch;
    std::string dir;
    StepFailure failure;
};

}  // namespace

TEST_F(HostileTree, AReadOnlyFileIsUpdatedAndStaysReadOnlyAndARollbackGivesItBackExactly)
{
    // Cancelled at its last chance before the commit: every file is put back.
    // Reports also come with time: a probe finds the last one before the
    // commit file is there, and a run with fewer reports, whose stop would
    // fall after the commit, is run again stopping one report earlier.
    int r = kPatchOk;
    for (int attempt = 0; attempt < 20 && r != kPatchCancelled; ++attempt) {
        int last = -1, n = 0;
        for (bool probe : {true, false}) {
            if (!probe)
                last = std::max(0, last - attempt);
            RemoveTree(dir);
            dir = MakeTempDir("hostile");
            WriteTree(dir, oldTree);
            const fs::path commit = fs::u8path(dir) / kCommitName;
            MakeReadOnly("vido32.exe");
            MakeReadOnly("data/old.cfg");
            n = 0;
            bool committed = false;
            r = Apply([&](int, const void *) {
                committed = committed || fs::exists(commit);
                if (probe && !committed)
                    last = n;
                return n++ != last || probe;
            }, true);
            if (probe) {
                ASSERT_EQ(kPatchOk, r);
            }
        }
        if (r != kPatchCancelled) {
            EXPECT_EQ(kPatchOk, r) << "stopped at report " << last;
        }
    }
    ASSERT_EQ(kPatchCancelled, r);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
    EXPECT_TRUE(ReadOnly("vido32.exe"));
    EXPECT_TRUE(ReadOnly("data/old.cfg"));

    ASSERT_EQ(kPatchOk, Apply(Always, true));
    Tree after = ReadTree(dir);
    EXPECT_EQ(newTree["vido32.exe"], after["vido32.exe"]);
    EXPECT_EQ(0u, after.count("data/old.cfg")) << "a read-only file to delete is deleted";
    EXPECT_TRUE(ReadOnly("vido32.exe")) << "the new version keeps the attribute";
    EXPECT_FALSE(ReadOnly("lib/vessa.dll"));
    EXPECT_EQ(oldTree["vido32.exe"], after["backup/vido32.exe"]);
    for (const auto &[rel, content] : after)
        EXPECT_EQ(std::string::npos, rel.find('~')) << rel << " left behind";
}

TEST_F(HostileTree, ADirectorySwappedForALinkDuringTheStepLeadsNowhereNew)
{
#if defined(_WIN32)
    GTEST_SKIP() << "links are made from the Linux side: see the hostile states under Wine";
#else
    const std::string outside = MakeTempDir("outside");
    WriteTree(outside, {{"vessa.dll", oldTree["lib/vessa.dll"]}, {"big.dat", oldTree["lib/big.dat"]}});
    const Tree outsideBefore = ReadTree(outside);
    std::unique_ptr<FileTree> real;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
    FaultTree swapping(*real, dir, -1);
    bool swapped = false;
    // Once the step has checked lib/ and starts writing there, lib/ moves
    // away and a link to the outside folder takes its name.
    swapping.before = [&](long, const char *what, const std::string &path) {
        if (!swapped && std::string(what) == "create" && path.rfind("lib/", 0) == 0) {
            fs::rename(fs::u8path(dir + "/lib"), fs::u8path(dir + "/lib-moved"));
            fs::create_directory_symlink(fs::u8path(outside), fs::u8path(dir + "/lib"));
            swapped = true;
        }
        return 0;
    };
    int r = Apply(swapping);
    ASSERT_TRUE(swapped);
    EXPECT_EQ("", TreeDiff(outsideBefore, ReadTree(outside))) << "result " << r;
    // What was checked is what was written: the directory that moved.
    if (r == kPatchOk) {
        Tree moved = ReadTree(dir + "/lib-moved");
        EXPECT_EQ(newTree["lib/vessa.dll"], moved["vessa.dll"]);
        EXPECT_EQ(newTree["lib/big.dat"], moved["big.dat"]);
    }
    RemoveTree(outside);
#endif
}

TEST_F(HostileTree, ACleanUpThatCannotFinishAfterTheCommitIsReportedAndFinishedByTheNextCall)
{
    struct Case {
        const char *what;
        std::string path;
        int cause;
    };
    const Case cases[] = {
        {"remove", "lib/vessa.dll.vtold~", kPatchFileInUse},  // an old version still held open
        {"rename", "backup/data/old.cfg.vtbak~", kPatchAccessDenied},
        {"rename", "backup/lib/big.dat.vtbak~", kPatchDiskFull},
    };
    for (const Case &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("hostile");
        Tree start = oldTree;
        start["backup/vido32.exe"] = "a copy from an earlier update";
        WriteTree(dir, start);
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree stubborn(*real, dir, -1);
        stubborn.before = [&](long, const char *what, const std::string &path) {
            return what == std::string(c.what) && path == c.path ? c.cause : 0;
        };
        EXPECT_EQ(kPatchCleanupPending, Apply(stubborn, Always, true)) << c.path;
        EXPECT_EQ(c.cause, failure.cause) << c.path;
        Tree after = ReadTree(dir);
        for (const char *rel : {"vido32.exe", "lib/vessa.dll", "lib/big.dat", "lib/added.dat"})
            EXPECT_EQ(newTree[rel], after[rel]) << rel << ": committed, so new";
        EXPECT_EQ(1u, after.count(".vtpatch.commit")) << "kept for the next call";

        EXPECT_EQ(kPatchOk, Apply(Always, true)) << c.path;
        after = ReadTree(dir);
        Tree want = newTree;
        for (const char *rel : {"lib/vessa.dll", "lib/big.dat", "data/old.cfg"})
            want[std::string("backup/") + rel] = oldTree[rel];
        // A copy that was there is the user's: never replaced.
        want["backup/vido32.exe"] = "a copy from an earlier update";
        EXPECT_EQ("", TreeDiff(want, after)) << c.path;
    }
}

TEST_F(HostileTree, TheFailureNamesTheFileAndItsCause)
{
    std::mt19937 rng(1);
    struct Case {
        const char *rel;
        std::string content;
        int result;
    };
    const Case cases[] = {
        {"lib/big.dat", "another build", kPatchDoesNotApply},
        {"lib/vessa.dll.vtnew~", "left by someone", kPatchLeftoverInTheWay},
        {"lib/added.dat", "already here, but not this", kPatchDoesNotApply},
    };
    for (const Case &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("hostile");
        Tree start = oldTree;
        start[c.rel] = c.content;
        WriteTree(dir, start);
        EXPECT_EQ(c.result, Apply()) << c.rel;
        EXPECT_EQ(c.result, failure.cause) << c.rel;
        EXPECT_EQ(c.rel, failure.path);
        EXPECT_EQ("", TreeDiff(start, ReadTree(dir))) << c.rel;
    }
}

TEST_F(HostileTree, ANewVersionThatIsNotTheOnePromisedIsNeverSwappedIn)
{
    // A well-formed patch whose payload decodes to other bytes than its
    // entry's hash: only the check of the staged file can tell.
    PatchIndex index;
    std::vector<EntryParts> parts;
    ASSERT_EQ(kPatchOk, ReadPatchParts(patch, index, parts));
    for (PatchEntry &e : index.entries)
        if (e.path == "lib/big.dat")
            e.newHash[7] ^= 1;
    patch = WritePatch(index.entries, parts);
    EXPECT_EQ(kPatchVerifyFailed, Apply(Always, true));
    EXPECT_EQ("lib/big.dat", failure.path);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
    EXPECT_EQ((std::vector<std::string>{"data", "lib"}), Directories(dir)) << "the backup folder is gone too";
}

TEST_F(HostileTree, AnInterruptedStepCopiedWithItsDirectoryIsRefusedInTheCopyAndRecoveredInPlace)
{
    // Cut while the new versions are swapped in.
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree faulty(*real, dir, -1);
        int renames = 0;
        faulty.before = [&](long, const char *what, const std::string &) {
            if (std::string(what) == "rename" && ++renames == 4)
                throw PowerCut();
            return 0;
        };
        EXPECT_NE(kPatchOk, Apply(faulty)) << "the power went during the swap";
    }
    const Tree original = ReadTree(dir);
    ASSERT_EQ(1u, original.count(".vtpatch.journal"));
    // The journal is the engine's, but of another folder: the copy, whatever
    // it holds, is left exactly as it is.
    const std::string parent = MakeTempDir("copy"), copy = parent + "/inst";
    fs::copy(fs::u8path(dir), fs::u8path(copy), fs::copy_options::recursive);
    const Tree copied = ReadTree(copy);
    {
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(copy, tree));
        StepFailure why;
        EXPECT_EQ(kPatchJournalNotCurrent, RecoverDirectory(*tree, &why));
        EXPECT_EQ(".vtpatch.journal", why.path);
        EXPECT_EQ("written for another folder", why.detail);
    }
    EXPECT_EQ("", TreeDiff(copied, ReadTree(copy)));
    EXPECT_EQ("", TreeDiff(original, ReadTree(dir))) << "the original is not touched";
    // Its own folder is put back.
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    EXPECT_EQ(kPatchOk, RecoverDirectory(*tree));
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
    RemoveTree(parent);
}

// A large file is checked while the step stages rather than before: one of
// the old size but other content still fails the step with "does not
// apply", after everything staged was taken back.
TEST_F(HostileTree, ALargeFileInNeitherStateIsFoundOutWhileStagingAndLeavesNothing)
{
    std::mt19937 rng(3);
    oldTree["lib/huge.dat"] = ProgramLike(rng, 9u << 20);
    newTree["lib/huge.dat"] = Edited(oldTree["lib/huge.dat"], Edit::Insert, 5, rng);
    patch = PatchBetween(oldTree, newTree);
    Tree start = oldTree;
    start["lib/huge.dat"][4u << 20] ^= 1;
    RemoveTree(dir);
    dir = MakeTempDir("hostile");
    WriteTree(dir, start);
    EXPECT_EQ(kPatchDoesNotApply, Apply());
    EXPECT_EQ("lib/huge.dat", failure.path);
    EXPECT_EQ("", TreeDiff(start, ReadTree(dir)));
    EXPECT_EQ((std::vector<std::string>{"data", "lib"}), Directories(dir));
}

// An exception anywhere in a step is a result like any other: the step is
// rolled back there and then, and nothing is left for the next call.
TEST_F(HostileTree, AnExceptionInAStepRollsItBackAndBecomesAResult)
{
    struct Case {
        const char *what;  // the operation that throws, the n-th of its kind
        int nth;
        bool outOfMemory;
        int result;
    };
    const Case cases[] = {
        {"create", 1, true, kPatchOutOfMemory},   // while the journal is written
        {"create", 3, true, kPatchOutOfMemory},   // while staging
        {"rename", 3, false, kPatchInternalError},  // in the middle of the swap
        {"flush", 1, true, kPatchOutOfMemory},
    };
    for (const Case &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("hostile");
        WriteTree(dir, oldTree);
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree throwing(*real, dir, -1);
        int seen = 0;
        throwing.before = [&](long, const char *what, const std::string &) {
            if (what == std::string(c.what) && ++seen == c.nth) {
                if (c.outOfMemory)
                    throw std::bad_alloc();
                throw std::logic_error("a fault of the engine's own");
            }
            return 0;
        };
        EXPECT_EQ(c.result, Apply(throwing, Always, true)) << c.what << " " << c.nth;
        EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir))) << c.what << " " << c.nth << ": rolled back at once";
    }
}

// The rollback's own failures: what it could not undo stays listed by the
// journal, the step says so, and the next call finishes the rollback.
TEST_F(HostileTree, ARollbackThatFailsKeepsItsJournalForTheNextCall)
{
    struct Case {
        const char *why;
        const char *failOp, *failPath;  // fails the step
        const char *undoOp, *undoPath;  // then fails its rollback; null: it does not
        int result;
    };
    const Case cases[] = {
        {"a rename in the swap", "rename", "lib/vessa.dll.vtnew~", nullptr, nullptr, kPatchFileInUse},
        {"a directory flush after the swap", "sync", "lib", nullptr, nullptr, kPatchIoError},
        {"a failed undo of a swapped file", "rename", "lib/vessa.dll.vtnew~", "remove", "lib/big.dat",
         kPatchRecoveryFailed},
        {"a failed flush in the rollback", "rename", "lib/vessa.dll.vtnew~", "sync", "", kPatchRecoveryFailed},
    };
    for (const Case &c : cases) {
        RemoveTree(dir);
        dir = MakeTempDir("hostile");
        WriteTree(dir, oldTree);
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree stubborn(*real, dir, -1);
        bool failed = false;
        stubborn.before = [&](long, const char *what, const std::string &path) {
            if (!failed && what == std::string(c.failOp) && path == c.failPath) {
                failed = true;
                return kPatchFileInUse == c.result || c.undoOp ? static_cast<int>(kPatchFileInUse)
                                                                : static_cast<int>(kPatchIoError);
            }
            if (failed && c.undoOp && what == std::string(c.undoOp) && path == c.undoPath)
                return static_cast<int>(kPatchAccessDenied);
            return 0;
        };
        EXPECT_EQ(c.result, Apply(stubborn, Always)) << c.why;
        Tree after = ReadTree(dir);
        if (c.undoOp == nullptr) {
            EXPECT_EQ("", TreeDiff(oldTree, after)) << c.why << ": rolled back";
            continue;
        }
        EXPECT_EQ(1u, after.count(".vtpatch.journal")) << c.why << ": the journal stays";
        real.reset();
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        EXPECT_EQ(kPatchOk, RecoverDirectory(*tree)) << c.why;
        EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir))) << c.why << ": finished by the next call";
    }
}
