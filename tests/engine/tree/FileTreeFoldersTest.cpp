// Folders, and the tree itself: its root, its paths, writing and reading
// back.
#include "FileTreeFixture.h"

namespace {

// --- folders --------------------------------------------------------------------

TEST_F(TreeTest, AFolderRemovedAndMadeAgainIsTheNewOne)
{
    ASSERT_EQ(kPatchOk, tree->MakeDirectory("made"));
    ASSERT_EQ(kPatchOk, Write("made/a.txt", "a\n"));
    ASSERT_EQ(kPatchOk, tree->Remove("made/a.txt"));
    ASSERT_EQ(kPatchOk, tree->RemoveDir("made"));
    EXPECT_FALSE(Present(layout.Tree("made")));
    // The tree may still hold the first folder from writing a.txt, so this checks that the name
    // now leads to the new one. The last check reads b.txt by its full path, not through the tree,
    // to prove where it landed.
    ASSERT_EQ(kPatchOk, tree->MakeDirectory("made"));
    ASSERT_EQ(kPatchOk, Write("made/b.txt", "b\n"));
    EXPECT_EQ("b\n", ReadAll(layout.Tree("made/b.txt")));
}

TEST_F(TreeTest, FoldersAreRemovedOnlyEmptyAndOnlyAsFolders)
{
    // One result covers four reasons: dir still has inner.txt, plain.txt is a file, nothing is
    // absent, and dirlink is a link, which must not be followed to the folder behind it.
    EXPECT_EQ(kPatchIoError, tree->RemoveDir("dir"));
    EXPECT_EQ(kPatchIoError, tree->RemoveDir("plain.txt"));
    EXPECT_EQ(kPatchIoError, tree->RemoveDir("nothing"));
    EXPECT_EQ(kPatchIoError, tree->RemoveDir("dirlink"));
    EXPECT_TRUE(Present(layout.Tree("dir/inner.txt")));
    EXPECT_TRUE(Present(layout.Tree("dirlink")));
}

TEST_F(TreeTest, AFolderTheTreeHoldsIsNeitherRemovedNorRenamedAsAFile)
{
    FileInfo info;
    // Looking up a file inside dir first makes the tree walk into the folder, so the refusals
    // below are tested on one it already holds.
    ASSERT_EQ(kPatchOk, tree->Stat("dir/inner.txt", info));
    EXPECT_EQ(kPatchIoError, tree->Remove("dir"));
    EXPECT_EQ(kPatchIoError, tree->Rename("dir", "dir2"));
    EXPECT_TRUE(Present(layout.Tree("dir/inner.txt")));
}

// ByPath builds the test name from the field `path`, so paths must stay distinct after Label: ""
// becomes root and "dirlink/x" becomes dirlink_x.
struct SyncCase {
    const char *path;
    int result;
};

class SyncDirectoryOf : public TreeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncDirectoryOf, NeedsAPlainFolder)
{
    EXPECT_EQ(GetParam().result, tree->SyncDirectory(GetParam().path));
}

// outside/dir has no x, yet "dirlink/x" expects the link error and not the I/O error: the walk
// must stop at the link before looking for what lies beyond it.
INSTANTIATE_TEST_SUITE_P(Folders, SyncDirectoryOf,
                         ::testing::Values(SyncCase{"", kPatchOk}, SyncCase{"dir", kPatchOk},
                                           SyncCase{"dirlink", kPatchLinkInPath},
                                           SyncCase{"dirlink/x", kPatchLinkInPath},
                                           SyncCase{"nothing", kPatchIoError}),
                         ByPath<SyncCase>);

// --- the tree itself ----------------------------------------------------------------------

TEST_F(TreeTest, WritesAndReadsBack)
{
    // The length 3 is needed: without it the string would end at the zero byte and hold only "a".
    ASSERT_EQ(kPatchOk, Write("dir/new.bin", std::string("a\0b", 3)));
    std::string content;
    ASSERT_EQ(kPatchOk, Read("dir/new.bin", content));
    EXPECT_EQ(std::string("a\0b", 3), content);
    EXPECT_EQ(std::string("a\0b", 3), ReadAll(layout.Tree("dir/new.bin")));
}

TEST_F(TreeTest, PathsThatCouldLeaveTheTreeAreRefused)
{
    FileInfo info;
    // Refusal goes by spelling, not by where a path ends up: "dir/../plain.txt" and "./plain.txt"
    // would both stay inside the tree.
    for (const char *path : {"..", "../outside/secret.txt", "dir/../plain.txt", "./plain.txt", "/plain.txt",
                             "dir//inner.txt", "dir/", "dir\\inner.txt"}) {
        EXPECT_EQ(kPatchUnsafePath, tree->Stat(path, info)) << path;
        EXPECT_EQ(kPatchUnsafePath, tree->Remove(path)) << path;
    }
}

TEST_F(TreeTest, TheRootIsTheCallersChoice)
{
    std::unique_ptr<FileTree> other;
    EXPECT_EQ(kPatchBadDirectory, OpenNativeTree(layout.Tree("plain.txt"), other));
    EXPECT_EQ(kPatchBadDirectory, OpenNativeTree(layout.Tree("nothing"), other));
    // Reached through a link the caller named: trusted as given.
    ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree("dirlink"), other));
    FileInfo info;
    ASSERT_EQ(kPatchOk, other->Stat("inner.txt", info));
    EXPECT_EQ(EntryKind::File, info.kind);
}

// Paths far past Windows' MAX_PATH, inside the tree and as a root.
TEST_F(TreeTest, DeepPathsWork)
{
    std::string deep;
    // Twelve names of 50 characters and 11 slashes make 611, so the length check below holds
    // whatever the layout's own path adds. Each pass makes one level, inside the folder from the
    // pass before.
    for (int i = 0; i < 12; ++i) {
        deep += (deep.empty() ? "" : "/") + std::string(50, static_cast<char>('a' + i));
        ASSERT_EQ(kPatchOk, tree->MakeDirectory(deep)) << deep;
    }
    ASSERT_GT(layout.Tree(deep).size(), 600u);
    ASSERT_EQ(kPatchOk, Write(deep + "/f.txt", "deep\n"));
    std::string content;
    ASSERT_EQ(kPatchOk, Read(deep + "/f.txt", content));
    EXPECT_EQ("deep\n", content);
    std::unique_ptr<FileTree> other;
    ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree(deep), other));
    FileInfo info;
    ASSERT_EQ(kPatchOk, other->Stat("f.txt", info));
    EXPECT_EQ(EntryKind::File, info.kind);
    std::unique_ptr<InputFile> in;
    EXPECT_EQ(kPatchOk, OpenNativeFile(layout.Tree(deep + "/f.txt"), in));
}

TEST_F(TreeTest, OpenNativeFileReadsAWholeFile)
{
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(kPatchOk, OpenNativeFile(layout.Tree("dir/inner.txt"), in));
    std::string content(static_cast<size_t>(in->Size()), '\0');
    ASSERT_TRUE(in->ReadAt(0, &content[0], content.size()));
    EXPECT_EQ("inside inner\n", content);
    // The file has 13 bytes, so 13 from offset 1 runs one past the end.
    EXPECT_FALSE(in->ReadAt(1, &content[0], content.size())) << "a short read fails";
    EXPECT_NE(kPatchOk, OpenNativeFile(layout.Tree("nothing"), in));
}

}  // namespace
