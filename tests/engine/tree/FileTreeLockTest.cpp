// One update of a folder at a time: the lock, another process, a holder
// that ends, what may stand at the lock's name.
#include "FileTreeFixture.h"

namespace {

// --- one update of a folder at a time ---------------------------------------------------

const char kLockName[] = ".vtpatch.lock";

// Natively the lock is on the root's own descriptor; on Windows it is a file
// of the root, there while a tree holds it.
std::set<std::string> NamesWhileLocked(std::set<std::string> names)
{
#ifdef _WIN32
    names.insert(kLockName);
#endif
    return names;
}

TEST_F(TreeTest, ASecondTreeOnTheRootIsRefusedUntilTheFirstGoes)
{
    const std::set<std::string> before = Names(layout.Tree());
    ASSERT_EQ(kPatchOk, tree->Lock());
    EXPECT_EQ(kPatchOk, tree->Lock()) << "its holder may ask again";
    EXPECT_EQ(NamesWhileLocked(before), Names(layout.Tree()));
    // The same folder by another name too; a refused tree that goes leaves
    // the lock where it was.
    for (const std::string &root : {layout.Tree(), layout.Tree("dir/.."), layout.Tree()}) {
        std::unique_ptr<FileTree> other;
        ASSERT_EQ(kPatchOk, OpenNativeTree(root, other));
        EXPECT_EQ(kPatchDirectoryBusy, other->Lock()) << root;
        FileInfo info;
        EXPECT_EQ(kPatchOk, other->Stat("plain.txt", info)) << "it may still look";
    }
    tree.reset();
    EXPECT_EQ(before, Names(layout.Tree())) << "the lock goes with its tree";
    std::unique_ptr<FileTree> other;
    ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree(), other));
    EXPECT_EQ(kPatchOk, other->Lock());
}

TEST_F(TreeTest, AnotherProcessIsKeptOut)
{
    ASSERT_EQ(kPatchOk, tree->Lock());
    Helper other;
    ASSERT_TRUE(other.Start("hold_lock", {NativePath(layout.Tree())}));
    EXPECT_EQ(std::to_string(kPatchDirectoryBusy), other.Line());
    EXPECT_EQ(1, other.Finish());
    std::unique_ptr<FileTree> again;
    ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree(), again));
    EXPECT_EQ(kPatchDirectoryBusy, again->Lock()) << "still held here";
}

enum class Ending { Dies, Exits };

class AHolderInAnotherProcess : public TreeTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AHolderInAnotherProcess, LetsGoWhenItEnds)
{
    const std::set<std::string> before = Names(layout.Tree());
    Helper holder;
    ASSERT_TRUE(holder.Start("hold_lock", {NativePath(layout.Tree())}));
    ASSERT_EQ("0", holder.Line());
    EXPECT_EQ(NamesWhileLocked(before), Names(layout.Tree()));
    EXPECT_EQ(kPatchDirectoryBusy, tree->Lock());
    if (GetParam() == Ending::Dies)
        holder.Kill();
    else
        EXPECT_EQ(0, holder.Finish());
    EXPECT_EQ(before, Names(layout.Tree()));
    EXPECT_EQ(kPatchOk, tree->Lock());
}

INSTANTIATE_TEST_SUITE_P(Endings, AHolderInAnotherProcess, ::testing::Values(Ending::Dies, Ending::Exits),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param == Ending::Dies ? "Dies" : "Exits");
                         });

// Something already at the lock's name (made from Linux: under Wine links
// can be made no other way). A plain file is a lock left by a machine that
// stopped, taken over; anything else is not the engine's, refused and left
// as it is, and never followed. Natively no file is involved.
struct PlantedCase {
    const char *label;
    const char *command;
    Expect result;
    Expect remains;  // once the tree is gone
};

class PlantedAtTheLock : public TreeTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedAtTheLock, IsTakenOverOnlyAsAPlainFile)
{
    const PlantedCase &c = GetParam();
    if (!FromLinux(layout.Tree(), c.command))
        GTEST_SKIP() << "no Linux shell here";
    int r = tree->Lock();
    EXPECT_EQ(c.result.Now(), r);
    std::unique_ptr<FileTree> other;
    ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree(), other));
    if (r == kPatchOk) {
        EXPECT_EQ(kPatchDirectoryBusy, other->Lock()) << "taken over, it keeps others out";
    }
    tree.reset();
    other.reset();
    EXPECT_EQ(c.remains.Now(), LinuxSees(layout.Tree(), kLockName));
    EXPECT_EQ("outside secret\n", ReadAll(layout.Outside("secret.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlantedAtTheLock,
    ::testing::Values(PlantedCase{"file", "echo stale > .vtpatch.lock", Same(kPatchOk), {true, false}},
                      PlantedCase{"hardlink", "ln ../outside/secret.txt .vtpatch.lock", Same(kPatchOk), {true, false}},
                      PlantedCase{"directory", "mkdir .vtpatch.lock", {kPatchOk, kPatchLeftoverInTheWay}, Same(true)},
                      PlantedCase{"filelink", "ln -s ../outside/secret.txt .vtpatch.lock",
                                  {kPatchOk, kPatchLeftoverInTheWay}, Same(true)},
                      PlantedCase{"dirlink", "ln -s ../outside/dir .vtpatch.lock", {kPatchOk, kPatchLeftoverInTheWay},
                                  Same(true)},
                      PlantedCase{"dangling", "ln -s ../outside/missing .vtpatch.lock",
                                  {kPatchOk, kPatchLeftoverInTheWay}, Same(true)},
                      PlantedCase{"pipe", "mkfifo .vtpatch.lock", {kPatchOk, kPatchLeftoverInTheWay}, Same(true)}),
    [](const ::testing::TestParamInfo<PlantedCase> &info) { return std::string(info.param.label); });

}  // namespace
