// Read-only files, one with a second name outside the tree, and (natively)
// a folder its user may not write.
#include "FileTreeFixture.h"

namespace {

// --- read-only files --------------------------------------------------------------

TEST_F(TreeTest, AReadOnlyFileCanBeRenamedAndRemoved)
{
    ASSERT_EQ(kPatchOk, tree->Rename("readonly.txt", "dir/moved.txt"));
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->Stat("dir/moved.txt", info));
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ("read only\n", ReadAll(layout.Tree("dir/moved.txt")));
    ASSERT_EQ(kPatchOk, tree->Remove("dir/moved.txt"));
    EXPECT_FALSE(Present(layout.Tree("dir/moved.txt")));
}

TEST_F(TreeTest, SetReadOnlyRoundTrips)
{
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->SetReadOnly("plain.txt", true));
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info));
    EXPECT_TRUE(info.readOnly);
    EXPECT_FALSE(WritableOnDisk(layout.Tree("plain.txt")));
    ASSERT_EQ(kPatchOk, tree->SetReadOnly("plain.txt", false));
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info));
    EXPECT_FALSE(info.readOnly);
    EXPECT_TRUE(WritableOnDisk(layout.Tree("plain.txt")));
}

TEST_F(TreeTest, SetReadOnlyRefusesLinks)
{
    EXPECT_EQ(kPatchLinkInPath, tree->SetReadOnly("filelink", true));
    EXPECT_EQ(kPatchLinkInPath, tree->SetReadOnly("dirlink/inner.txt", true));
}

// A second name for a file, made from this side (Wine makes hard links).

// A read-only file that also has a name outside the tree (a hard link): one
// file, one attribute. Whatever the tree does through its name inside, the
// other name keeps its content and stays read-only. Natively removing a name
// needs no write permission; where a read-only file cannot be deleted
// without clearing that attribute (Wine), the tree takes such a file for a
// link and refuses it, as the engine does a link.
enum class SharedOp { Stat, Read, Remove, RenameThenRemove };

struct SharedCase {
    SharedOp op;
    Expect result;
    Expect link;  // Stat: the kind is Link
    Expect gone;  // the name inside the tree
};

std::string SharedOpName(const ::testing::TestParamInfo<SharedCase> &info)
{
    static const char *const names[] = {"Stat", "Read", "Remove", "RenameThenRemove"};
    return names[static_cast<int>(info.param.op)];
}

class ReadOnlyWithANameOutside : public TreeTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(ReadOnlyWithANameOutside, KeepsItsAttributeAndContent)
{
    const SharedCase &c = GetParam();
    const std::string outside = layout.Beside("readonly.txt");
    fs::create_directories(fs::u8path(layout.Beside("")));
    ASSERT_TRUE(HardLink(layout.Tree("readonly.txt"), outside));
    ASSERT_FALSE(WritableOnDisk(outside));
    const std::set<std::string> before = Names(layout.Tree());
    std::string name = "readonly.txt";
    int r = kPatchOk;
    FileInfo info;
    std::string content;
    switch (c.op) {
    case SharedOp::Stat:
        r = tree->Stat(name, info);
        EXPECT_EQ(c.link.Now(), info.kind == EntryKind::Link);
        EXPECT_TRUE(info.readOnly);
        break;
    case SharedOp::Read:
        r = Read(name, content);
        EXPECT_EQ(r == kPatchOk ? "read only\n" : "", content);
        break;
    case SharedOp::Remove: r = tree->Remove(name); break;
    case SharedOp::RenameThenRemove:
        // As a step does: the old version aside, then removed at the commit.
        ASSERT_EQ(kPatchOk, tree->Rename(name, name + ".vtold~"));
        name += ".vtold~";
        r = tree->Remove(name);
        break;
    }
    EXPECT_EQ(c.result.Now(), r);
    EXPECT_EQ(c.gone.Now(), !Present(layout.Tree(name)));
    EXPECT_EQ("read only\n", ReadAll(outside));
    EXPECT_FALSE(WritableOnDisk(outside)) << "the outside name lost its read-only attribute";
    // Nothing of the tree's own is left behind, however it found out.
    std::set<std::string> after = Names(layout.Tree());
    after.erase(name);
    std::set<std::string> expected = before;
    expected.erase("readonly.txt");
    EXPECT_EQ(expected, after);
}

INSTANTIATE_TEST_SUITE_P(Ops, ReadOnlyWithANameOutside,
                         ::testing::Values(SharedCase{SharedOp::Stat, Same(kPatchOk), {false, true}, Same(false)},
                                           SharedCase{SharedOp::Read, {kPatchOk, kPatchLinkInPath}, Same(false),
                                                      Same(false)},
                                           SharedCase{SharedOp::Remove, {kPatchOk, kPatchLinkInPath}, Same(false),
                                                      {true, false}},
                                           SharedCase{SharedOp::RenameThenRemove, {kPatchOk, kPatchLinkInPath},
                                                      Same(false), {true, false}}),
                         SharedOpName);

#ifndef _WIN32

// In a folder without write permission, as a user other than its owner (root
// is never refused: it acts as nobody for the call).
class ReadOnlyFolder : public ChangeInFolder, public ::testing::WithParamInterface<Op> {
protected:
    void SetUp() override
    {
        ChangeInFolder::SetUp();
        ASSERT_EQ(0, chmod(layout.Tree("dir").c_str(), 0555));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, chmod(layout.Tree("dir").c_str(), 0755));
        ChangeInFolder::TearDown();
    }
    int AsNobody(const std::function<int()> &call)
    {
        bool root = geteuid() == 0;
        if (root && seteuid(65534) != 0)
            return -1;
        int r = call();
        if (root && seteuid(0) != 0)
            std::abort();
        return r;
    }
};

TEST_P(ReadOnlyFolder, IsDeniedNotInUse)
{
    EXPECT_EQ(kPatchAccessDenied, AsNobody([&] { return Act(GetParam()); }));
    EXPECT_FALSE(Shows(GetParam(), "dir"));
}

INSTANTIATE_TEST_SUITE_P(Ops, ReadOnlyFolder,
                         ::testing::Values(Op::Create, Op::Rename, Op::MoveIn, Op::Remove, Op::MakeDir), OpName);

#endif

}  // namespace
