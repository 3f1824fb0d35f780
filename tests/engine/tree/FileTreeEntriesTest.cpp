// The file tree's calls on each kind of entry a user can leave: creating or
// renaming onto a taken name, what Stat says, the engine's own names,
// reading and removing.
#include "FileTreeFixture.h"

namespace {

// --- creating where something already is ----------------------------------

enum class Make { File, Directory };

// One name the layout already holds, and the kind of entry the test tries to create there.
struct TakenCase {
    Make make;
    const char *name;
};

class CreatingAtATakenName : public TreeTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(CreatingAtATakenName, FailsAndTouchesNothing)
{
    const TakenCase &c = GetParam();
    if (c.make == Make::File) {
        std::unique_ptr<OutputFile> out;
        // A link counts as taken whatever it points to. For "dangling" the create must be refused
        // as well, not follow the link and make the file it names.
        EXPECT_EQ(kPatchLeftoverInTheWay, tree->CreateNew(c.name, out));
        // A refused create hands back no file, so a caller that misses the result has nothing to
        // write through.
        EXPECT_EQ(nullptr, out);
    } else {
        EXPECT_EQ(kPatchLeftoverInTheWay, tree->MakeDirectory(c.name));
    }
    // Both files are read after every case, not only the one that names them: a create that
    // emptied plain.txt or replaced dir would show here even if it returned the right result.
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
    EXPECT_EQ("inside inner\n", ReadAll(layout.Tree("dir/inner.txt")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CreatingAtATakenName,
                         ::testing::Values(TakenCase{Make::File, "plain.txt"}, TakenCase{Make::File, "hardlink"},
                                           TakenCase{Make::File, "filelink"}, TakenCase{Make::File, "dangling"},
                                           TakenCase{Make::File, "dir"}, TakenCase{Make::File, "dirlink"},
                                           TakenCase{Make::File, "pipe"},
                                           TakenCase{Make::Directory, "plain.txt"},
                                           TakenCase{Make::Directory, "filelink"},
                                           TakenCase{Make::Directory, "dangling"},
                                           TakenCase{Make::Directory, "dir"},
                                           TakenCase{Make::Directory, "dirlink"}),
                         [](const ::testing::TestParamInfo<TakenCase> &info) {
                             // The kind goes in front because "plain.txt", "dir" and the links
                             // stand in both groups, and gtest wants each case name to be unique
                             // within a suite.
                             return (info.param.make == Make::File ? "File_" : "Folder_") + Label(info.param.name);
                         });

// --- renaming onto something -----------------------------------------------

struct RenameCase {
    const char *path;  // renamed to
    // Expect holds a result for a native system and one for Wine, and Now() picks the one that
    // applies. Same(x) gives both the same value; a pair in braces is native first, then Wine.
    Expect result;
};

class RenamingOntoATakenName : public TreeTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenamingOntoATakenName, FailsAndTouchesNothing)
{
    const RenameCase &c = GetParam();
    // The source has to exist, or the rename could fail for want of it and say nothing about the
    // taken target.
    ASSERT_EQ(kPatchOk, Write("new.txt", "new\n"));
    int r = tree->Rename("new.txt", c.path);
    EXPECT_EQ(c.result.Now(), r);
    // A refused rename must leave the source under its old name with its content. After a rename
    // that went through there would be no new.txt to read, so only the result check above reports
    // that.
    if (r != kPatchOk) {
        EXPECT_EQ("new\n", ReadAll(layout.Tree("new.txt")));
    }
    // In the "plain.txt" case this is the target itself: a rename that replaced it, as POSIX
    // rename does, would read "new\n" here.
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenamingOntoATakenName,
                         ::testing::Values(RenameCase{"plain.txt", Same(kPatchLeftoverInTheWay)},
                                           RenameCase{"hardlink", Same(kPatchLeftoverInTheWay)},
                                           RenameCase{"filelink", Same(kPatchLeftoverInTheWay)},
                                           RenameCase{"dangling", Same(kPatchLeftoverInTheWay)},
                                           RenameCase{"dir", Same(kPatchLeftoverInTheWay)},
                                           RenameCase{"dirlink", Same(kPatchLeftoverInTheWay)}),
                         ByPath<RenameCase>);

// A link renamed is the link itself; under Wine that cannot be done without
// moving what it points to, so it is refused.
TEST_F(TreeTest, RenamingALinkMovesTheLinkOrIsRefused)
{
    int r = tree->Rename("filelink", "moved");
    if (UnderWine()) {
        EXPECT_EQ(kPatchLinkInPath, r);
        EXPECT_TRUE(Present(layout.Tree("filelink")));
    } else {
        EXPECT_EQ(kPatchOk, r);
        FileInfo info;
        // Stat does not follow a link in the last part of a path, so the kind tells what was
        // moved. Had the rename taken the link's target instead, "moved" would not be a Link.
        ASSERT_EQ(kPatchOk, tree->Stat("moved", info));
        EXPECT_EQ(EntryKind::Link, info.kind);
    }
}

// --- what Stat says ----------------------------------------------------------

struct StatCase {
    // A link as the last part of the path is an entry like any other, while a link further up is
    // refused: "dirlink" gives Link, "dirlink/inner.txt" gives kPatchLinkInPath. A missing entry
    // is no error but kPatchOk with the kind Missing.
    const char *path;
    Expect result;
    EntryKind kind;
    EntryKind kindUnderWine;
    // True where something that is no folder stands in the place of a parent: "plain.txt/x" is
    // blocked by the file plain.txt. For "nothing/x" it is false, since a parent that is merely
    // missing blocks nothing.
    bool parentBlocked;
};

class StatOf : public TreeTest, public ::testing::WithParamInterface<StatCase> {};

TEST_P(StatOf, TellsTheEntryItself)
{
    const StatCase &c = GetParam();
    FileInfo info;
    ASSERT_EQ(c.result.Now(), tree->Stat(c.path, info));
    // After a refusal `info` is not looked at, so the kinds given in the kPatchLinkInPath rows
    // have no effect on the test.
    if (c.result.Now() != kPatchOk)
        return;
    EXPECT_EQ(UnderWine() ? c.kindUnderWine : c.kind, info.kind);
    EXPECT_EQ(c.parentBlocked, info.parentBlocked);
}

const EntryKind kFile = EntryKind::File, kDir = EntryKind::Directory, kLink = EntryKind::Link,
                kMissing = EntryKind::Missing, kOther = EntryKind::Other;

INSTANTIATE_TEST_SUITE_P(Entries, StatOf,
                         ::testing::Values(StatCase{"plain.txt", Same(kPatchOk), kFile, kFile, false},
                                           StatCase{"hardlink", Same(kPatchOk), kFile, kFile, false},
                                           StatCase{"filelink", Same(kPatchOk), kLink, kLink, false},
                                           StatCase{"dirlink", Same(kPatchOk), kLink, kLink, false},
                                           StatCase{"dangling", Same(kPatchOk), kLink, kLink, false},
                                           StatCase{"dir", Same(kPatchOk), kDir, kDir, false},
                                           StatCase{"pipe", Same(kPatchOk), kOther, kOther, false},
                                           StatCase{"dir/inner.txt", Same(kPatchOk), kFile, kFile, false},
                                           StatCase{"nothing", Same(kPatchOk), kMissing, kMissing, false},
                                           StatCase{"dirlink/inner.txt", Same(kPatchLinkInPath), kFile, kFile,
                                                    false},
                                           StatCase{"filelink/x", Same(kPatchLinkInPath), kFile, kFile, false},
                                           StatCase{"dangling/x", Same(kPatchLinkInPath), kMissing, kMissing,
                                                    false},
                                           StatCase{"plain.txt/x", Same(kPatchOk), kMissing, kMissing, true},
                                           StatCase{"nothing/x", Same(kPatchOk), kMissing, kMissing, false}),
                         ByPath<StatCase>);

// --- whether a folder may hold one of the engine's own names ------------------

struct TemporariesCase {
    // A missing folder and a plain file both answer kPatchOk with 0, as neither can hold an entry.
    // The one answer that depends on the system is for tmp-dangling: 1 natively, 0 under Wine.
    const char *path;
    Expect result;
    Expect may;  // 1: it may, 0: it holds none
};

class TemporariesIn : public TreeTest, public ::testing::WithParamInterface<TemporariesCase> {};

TEST_P(TemporariesIn, AreListedInEveryFormButALinkToNothingUnderWine)
{
    const TemporariesCase &c = GetParam();
    // Starts as the opposite of the expected answer, so that a call that returns kPatchOk without
    // setting it fails the test: where 1 is expected `may` starts false, where 0 is expected it
    // starts true.
    bool may = c.may.Now() == 0;
    ASSERT_EQ(c.result.Now(), tree->MayHoldTemporaries(c.path, may));
    // For a refused path, such as dirlink, the answer is not compared and the row's Same(0) only
    // fills the field.
    if (c.result.Now() == kPatchOk) {
        EXPECT_EQ(c.may.Now() != 0, may);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TemporariesIn,
                         ::testing::Values(TemporariesCase{"", Same(kPatchOk), Same(0)},
                                           TemporariesCase{"dir", Same(kPatchOk), Same(0)},
                                           TemporariesCase{"nothing", Same(kPatchOk), Same(0)},
                                           TemporariesCase{"plain.txt", Same(kPatchOk), Same(0)},
                                           TemporariesCase{"dirlink", Same(kPatchLinkInPath), Same(0)},
                                           TemporariesCase{"tmp-file", Same(kPatchOk), Same(1)},
                                           TemporariesCase{"tmp-dir", Same(kPatchOk), Same(1)},
                                           TemporariesCase{"tmp-link", Same(kPatchOk), Same(1)},
                                           TemporariesCase{"tmp-dangling", Same(kPatchOk), {1, 0}}),
                         ByPath<TemporariesCase>);

TEST_F(TreeTest, StatTellsReadOnlyAndSize)
{
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->Stat("readonly.txt", info));
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ(10u, info.size);
    // The same `info` is used again on purpose of the check below: readOnly is still true from the
    // first file, so Stat has to clear it and not only set it.
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info));
    EXPECT_FALSE(info.readOnly);
    // The size is in bytes of content: "plain\n" is five letters and a line feed.
    EXPECT_EQ(6u, info.size);
}

// --- reading -------------------------------------------------------------------

struct ReadCase {
    const char *path;
    // A link anywhere in the path gives kPatchLinkInPath, even one that leads to a readable file.
    // An entry that is neither a link nor a plain file, such as dir, gives kPatchIoError.
    Expect result;
    const char *content;
};

class OpenReadOf : public TreeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OpenReadOf, ReadsPlainFilesOnly)
{
    const ReadCase &c = GetParam();
    std::string content;
    EXPECT_EQ(c.result.Now(), Read(c.path, content));
    // Compared after a failure too: `content` starts empty and a refused read must leave it so,
    // which is why those rows expect "".
    EXPECT_EQ(c.content, content);
}

// A hard link is a file like any other: what it reads is its own content.
INSTANTIATE_TEST_SUITE_P(Entries, OpenReadOf,
                         ::testing::Values(ReadCase{"plain.txt", Same(kPatchOk), "plain\n"},
                                           ReadCase{"hardlink", Same(kPatchOk), "outside secret\n"},
                                           ReadCase{"filelink", Same(kPatchLinkInPath), ""},
                                           ReadCase{"dirlink", Same(kPatchLinkInPath), ""},
                                           ReadCase{"dangling", Same(kPatchLinkInPath), ""},
                                           ReadCase{"dirlink/inner.txt", Same(kPatchLinkInPath), ""},
                                           ReadCase{"dir", Same(kPatchIoError), ""},
                                           ReadCase{"pipe", Same(kPatchIoError), ""}),
                         ByPath<ReadCase>);

// --- removing ------------------------------------------------------------------

struct RemoveCase {
    const char *path;
    Expect result;
    // Tells whether the name is absent afterwards, not whether Remove took something away:
    // "nothing" and "plain.txt/x" were never there and count as gone.
    bool goneNatively;
    bool goneUnderWine;
};

// Removing a name that does not exist succeeds, so a removal can be repeated. A folder is refused
// with kPatchIoError and stays; the tree has RemoveDir for folders.
class RemoveOf : public TreeTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveOf, RemovesTheNameNeverWhatItPointsTo)
{
    const RemoveCase &c = GetParam();
    EXPECT_EQ(c.result.Now(), tree->Remove(c.path));
    // Checked apart from the result, so that a call that reports a refusal but removes the entry
    // all the same is caught. For dirlink this expects the link gone natively and still present
    // under Wine.
    EXPECT_EQ(UnderWine() ? c.goneUnderWine : c.goneNatively, !Present(layout.Tree(c.path)));
}

// Wine can remove a link to a file only by replacing it; a link to a folder
// it cannot remove without removing the folder, so it is refused.
INSTANTIATE_TEST_SUITE_P(Entries, RemoveOf,
                         ::testing::Values(RemoveCase{"plain.txt", Same(kPatchOk), true, true},
                                           RemoveCase{"hardlink", Same(kPatchOk), true, true},
                                           RemoveCase{"filelink", Same(kPatchOk), true, true},
                                           RemoveCase{"dirlink", {kPatchOk, kPatchLinkInPath}, true, false},
                                           RemoveCase{"dangling", Same(kPatchOk), true, true},
                                           RemoveCase{"dirlink/inner.txt", Same(kPatchLinkInPath), false, false},
                                           RemoveCase{"dir", Same(kPatchIoError), false, false},
                                           RemoveCase{"nothing", Same(kPatchOk), true, true},
                                           RemoveCase{"plain.txt/x", Same(kPatchOk), true, true}),
                         ByPath<RemoveCase>);

// Seen from Windows, Wine neither lists a link to nothing nor opens it.
TEST_F(TreeTest, ALinkToNothingIsRemovedAndItsNameFree)
{
    ASSERT_EQ(kPatchOk, tree->Remove("dangling"));
    // Where a link to nothing cannot be seen, its absence would prove little. Writing a new file
    // under the same name shows that the name is really free.
    EXPECT_EQ(kPatchOk, Write("dangling", "new\n"));
    EXPECT_EQ("new\n", ReadAll(layout.Tree("dangling")));
}

}  // namespace
