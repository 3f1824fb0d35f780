// The file tree against what users can leave in an installation they may
// write: symbolic links to files, to folders and to nothing, hard links to
// files elsewhere, read-only files, a folder swapped for a link. Natively and
// under Wine; the links are made beforehand from Linux by
// make_link_layouts.sh, and each test takes a fresh copy of its own:
//
//   outside/secret.txt, outside/dir/inner.txt   what must never change
//   tree/plain.txt, tree/readonly.txt, tree/dir/inner.txt
//   tree/hardlink   a hard link to outside/secret.txt
//   tree/filelink   -> ../outside/secret.txt
//   tree/dirlink    -> ../outside/dir
//   tree/dangling   -> ../outside/missing
//   tree/pipe       a named pipe, which would keep an open for reading waiting
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "FileSystem.h"
#include "patch_result.h"

#ifdef _WIN32
#include <windows.h>

#include "Win32Result.h"
#else
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ErrnoResult.h"
#endif

namespace fs = std::filesystem;

namespace {

bool UnderWine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// What a case expects natively and under Wine, where they differ.
struct Expect {
    int native;
    int wine;
    int Now() const { return UnderWine() ? wine : native; }
};
Expect Same(int r) { return {r, r}; }

// A test name from a path: letters, digits and '_' only.
std::string Label(const std::string &path)
{
    if (path.empty())
        return "root";
    std::string label = path;
    for (char &c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return label;
}

template <typename Case>
std::string ByPath(const ::testing::TestParamInfo<Case> &info)
{
    return Label(info.param.path);
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a name is there. Natively the name itself; under Wine a link is
// seen through, so a link to nothing is never there.
bool Present(const std::string &path)
{
#ifdef _WIN32
    return GetFileAttributesW(fs::u8path(path).make_preferred().c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

bool WritableOnDisk(const std::string &path)
{
#ifdef _WIN32
    DWORD a = GetFileAttributesW(fs::u8path(path).make_preferred().c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
#endif
}

std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(dir), ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().u8string());
    return names;
}

// A fresh copy of the installation, taken from the pool that
// make_link_layouts.sh filled: renaming it away is atomic, so tests running
// side by side never share one.
class Layout {
public:
    Layout()
    {
        const char *dir = std::getenv("VANTRELL_LAYOUTS");
        if (dir == nullptr) {
            m_error = "VANTRELL_LAYOUTS is not set: run through ctest, whose fixture makes the copies";
            return;
        }
        fs::path pool = fs::u8path(dir) / "pool", claimed = fs::u8path(dir) / "claimed";
        std::error_code ec;
#ifdef _WIN32
        std::string self = std::to_string(GetCurrentProcessId());
#else
        std::string self = std::to_string(getpid());
#endif
        for (fs::directory_iterator it(pool, ec), end; !ec && it != end; it.increment(ec)) {
            fs::path mine = claimed / (self + "-" + it->path().filename().u8string());
            std::error_code rename;
            fs::rename(it->path(), mine, rename);
            if (!rename) {
                m_base = mine.u8string();
                return;
            }
        }
        m_error = "no copy left in " + pool.u8string() + ": run the filetree_layouts test first";
    }
    const std::string &Error() const { return m_error; }
    std::string Tree(const std::string &rel = "") const { return m_base + "/tree" + (rel.empty() ? "" : "/" + rel); }
    std::string Outside(const std::string &rel) const { return m_base + "/outside/" + rel; }

    // "" when nothing outside the tree changed.
    std::string OutsideChanges() const
    {
        std::string changes;
        if (ReadAll(Outside("secret.txt")) != "outside secret\n")
            changes += "outside/secret.txt changed; ";
        if (ReadAll(Outside("dir/inner.txt")) != "outside inner\n")
            changes += "outside/dir/inner.txt changed; ";
        if (!WritableOnDisk(Outside("secret.txt")) || !WritableOnDisk(Outside("dir/inner.txt")))
            changes += "an outside file was made read-only; ";
        if (Names(m_base + "/outside") != std::set<std::string>{"dir", "secret.txt"})
            changes += "outside/ has other names; ";
        if (Names(Outside("dir")) != std::set<std::string>{"inner.txt"})
            changes += "outside/dir has other names; ";
        return changes;
    }

private:
    std::string m_base;
    std::string m_error;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ("", layout.Error());
        ASSERT_EQ(kPatchOk, OpenNativeTree(layout.Tree(), tree));
    }
    void TearDown() override
    {
        tree.reset();
        EXPECT_EQ("", layout.OutsideChanges());
    }

    int Write(const std::string &path, const std::string &content)
    {
        std::unique_ptr<OutputFile> out;
        if (int r = tree->CreateNew(path, out))
            return r;
        if (int r = out->Write(content.data(), content.size()))
            return r;
        return out->Commit();
    }

    int Read(const std::string &path, std::string &content)
    {
        std::unique_ptr<InputFile> in;
        if (int r = tree->OpenRead(path, in))
            return r;
        content.assign(static_cast<size_t>(in->Size()), '\0');
        return content.empty() || in->ReadAt(0, &content[0], content.size()) ? kPatchOk : kPatchIoError;
    }

    Layout layout;
    std::unique_ptr<FileTree> tree;
};

// --- creating where something already is ----------------------------------

enum class Make { File, Directory };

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
        EXPECT_EQ(kPatchLeftoverInTheWay, tree->CreateNew(c.name, out));
        EXPECT_EQ(nullptr, out);
    } else {
        EXPECT_EQ(kPatchLeftoverInTheWay, tree->MakeDirectory(c.name));
    }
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
                             return (info.param.make == Make::File ? "File_" : "Folder_") + Label(info.param.name);
                         });

// --- renaming onto something -----------------------------------------------

struct RenameCase {
    const char *path;  // renamed to
    Expect result;
};

class RenamingOntoATakenName : public TreeTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenamingOntoATakenName, FailsAndTouchesNothing)
{
    const RenameCase &c = GetParam();
    ASSERT_EQ(kPatchOk, Write("new.txt", "new\n"));
    int r = tree->Rename("new.txt", c.path);
    EXPECT_EQ(c.result.Now(), r);
    if (r != kPatchOk) {
        EXPECT_EQ("new\n", ReadAll(layout.Tree("new.txt")));
    }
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
        ASSERT_EQ(kPatchOk, tree->Stat("moved", info));
        EXPECT_EQ(EntryKind::Link, info.kind);
    }
}

// --- what Stat says ----------------------------------------------------------

struct StatCase {
    const char *path;
    Expect result;
    EntryKind kind;
    EntryKind kindUnderWine;
    bool parentBlocked;
};

class StatOf : public TreeTest, public ::testing::WithParamInterface<StatCase> {};

TEST_P(StatOf, TellsTheEntryItself)
{
    const StatCase &c = GetParam();
    FileInfo info;
    ASSERT_EQ(c.result.Now(), tree->Stat(c.path, info));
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

TEST_F(TreeTest, StatTellsReadOnlyAndSize)
{
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->Stat("readonly.txt", info));
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ(10u, info.size);
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info));
    EXPECT_FALSE(info.readOnly);
    EXPECT_EQ(6u, info.size);
}

// --- reading -------------------------------------------------------------------

struct ReadCase {
    const char *path;
    Expect result;
    const char *content;
};

class OpenReadOf : public TreeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OpenReadOf, ReadsPlainFilesOnly)
{
    const ReadCase &c = GetParam();
    std::string content;
    EXPECT_EQ(c.result.Now(), Read(c.path, content));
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
    bool goneNatively;
    bool goneUnderWine;
};

class RemoveOf : public TreeTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveOf, RemovesTheNameNeverWhatItPointsTo)
{
    const RemoveCase &c = GetParam();
    EXPECT_EQ(c.result.Now(), tree->Remove(c.path));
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
    EXPECT_EQ(kPatchOk, Write("dangling", "new\n"));
    EXPECT_EQ("new\n", ReadAll(layout.Tree("dangling")));
}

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

// --- a folder swapped for a link after the tree checked it ----------------------------

enum class Op { Create, Rename, MoveIn, Remove, MakeDir, SetReadOnly };

std::string OpName(const ::testing::TestParamInfo<Op> &info)
{
    static const char *const names[] = {"Create", "Rename", "MoveIn", "Remove", "MakeDir", "SetReadOnly"};
    return names[static_cast<int>(info.param)];
}

// One change in tree/dir by each operation, and where it shows.
class ChangeInFolder : public TreeTest {
protected:
    int Act(Op op)
    {
        switch (op) {
        case Op::Create: return Write("dir/new.txt", "new\n");
        case Op::Rename: return tree->Rename("dir/inner.txt", "dir/renamed.txt");
        case Op::MoveIn: return tree->Rename("plain.txt", "dir/moved-in.txt");
        case Op::Remove: return tree->Remove("dir/inner.txt");
        case Op::MakeDir: return tree->MakeDirectory("dir/sub");
        case Op::SetReadOnly: return tree->SetReadOnly("dir/inner.txt", true);
        }
        return -1;
    }
    // Whether the change shows in the folder now called `where`.
    bool Shows(Op op, const std::string &where)
    {
        switch (op) {
        case Op::Create: return ReadAll(layout.Tree(where + "/new.txt")) == "new\n";
        case Op::Rename: return ReadAll(layout.Tree(where + "/renamed.txt")) == "inside inner\n";
        case Op::MoveIn: return ReadAll(layout.Tree(where + "/moved-in.txt")) == "plain\n";
        case Op::Remove: return !Present(layout.Tree(where + "/inner.txt"));
        case Op::MakeDir: return Present(layout.Tree(where + "/sub"));
        case Op::SetReadOnly: return !WritableOnDisk(layout.Tree(where + "/inner.txt"));
        }
        return false;
    }
    void CheckFolder()
    {
        FileInfo info;
        ASSERT_EQ(kPatchOk, tree->Stat("dir/inner.txt", info));
        ASSERT_EQ(EntryKind::File, info.kind);
    }
};

class SwappedFolder : public ChangeInFolder, public ::testing::WithParamInterface<Op> {
protected:
    // Moves tree/dir away and puts a link to outside/dir at its name, from
    // outside the tree. False when the system refused to move it.
    bool Swap()
    {
#ifdef _WIN32
        // The tree holds the folder: neither this process nor another one
        // may move it.
        std::wstring from = fs::u8path(layout.Tree("dir")).make_preferred().wstring();
        std::wstring to = fs::u8path(layout.Tree("dir.moved")).make_preferred().wstring();
        if (MoveFileExW(from.c_str(), to.c_str(), 0))
            return true;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        std::wstring command = L"cmd.exe /c move \"" + from + L"\" \"" + to + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        EXPECT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // No link can be made from here: if it moved, nothing is at its name.
        return Present(layout.Tree("dir.moved"));
#else
        EXPECT_EQ(0, rename(layout.Tree("dir").c_str(), layout.Tree("dir.moved").c_str()));
        EXPECT_EQ(0, symlink("../outside/dir", layout.Tree("dir").c_str()));
        return true;
#endif
    }
};

TEST_P(SwappedFolder, NothingOutsideChanges)
{
    CheckFolder();
    bool swapped = Swap();
    EXPECT_EQ(!UnderWine(), swapped) << "Wine refuses to move a held folder";
    // What was checked is what is written: the folder, wherever it is now.
    EXPECT_EQ(kPatchOk, Act(GetParam()));
    EXPECT_TRUE(Shows(GetParam(), swapped ? "dir.moved" : "dir"));
}

INSTANTIATE_TEST_SUITE_P(Ops, SwappedFolder,
                         ::testing::Values(Op::Create, Op::Rename, Op::MoveIn, Op::Remove, Op::MakeDir,
                                           Op::SetReadOnly),
                         OpName);

// --- folders --------------------------------------------------------------------

TEST_F(TreeTest, AFolderRemovedAndMadeAgainIsTheNewOne)
{
    ASSERT_EQ(kPatchOk, tree->MakeDirectory("made"));
    ASSERT_EQ(kPatchOk, Write("made/a.txt", "a\n"));
    ASSERT_EQ(kPatchOk, tree->Remove("made/a.txt"));
    ASSERT_EQ(kPatchOk, tree->RemoveDir("made"));
    EXPECT_FALSE(Present(layout.Tree("made")));
    ASSERT_EQ(kPatchOk, tree->MakeDirectory("made"));
    ASSERT_EQ(kPatchOk, Write("made/b.txt", "b\n"));
    EXPECT_EQ("b\n", ReadAll(layout.Tree("made/b.txt")));
}

TEST_F(TreeTest, FoldersAreRemovedOnlyEmptyAndOnlyAsFolders)
{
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
    ASSERT_EQ(kPatchOk, tree->Stat("dir/inner.txt", info));
    EXPECT_EQ(kPatchIoError, tree->Remove("dir"));
    EXPECT_EQ(kPatchIoError, tree->Rename("dir", "dir2"));
    EXPECT_TRUE(Present(layout.Tree("dir/inner.txt")));
}

struct SyncCase {
    const char *path;
    int result;
};

class SyncDirectoryOf : public TreeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncDirectoryOf, NeedsAPlainFolder)
{
    EXPECT_EQ(GetParam().result, tree->SyncDirectory(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(Folders, SyncDirectoryOf,
                         ::testing::Values(SyncCase{"", kPatchOk}, SyncCase{"dir", kPatchOk},
                                           SyncCase{"dirlink", kPatchLinkInPath},
                                           SyncCase{"dirlink/x", kPatchLinkInPath},
                                           SyncCase{"nothing", kPatchIoError}),
                         ByPath<SyncCase>);

// --- the tree itself ----------------------------------------------------------------------

TEST_F(TreeTest, WritesAndReadsBack)
{
    ASSERT_EQ(kPatchOk, Write("dir/new.bin", std::string("a\0b", 3)));
    std::string content;
    ASSERT_EQ(kPatchOk, Read("dir/new.bin", content));
    EXPECT_EQ(std::string("a\0b", 3), content);
    EXPECT_EQ(std::string("a\0b", 3), ReadAll(layout.Tree("dir/new.bin")));
}

TEST_F(TreeTest, PathsThatCouldLeaveTheTreeAreRefused)
{
    FileInfo info;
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
    EXPECT_FALSE(in->ReadAt(1, &content[0], content.size())) << "a short read fails";
    EXPECT_NE(kPatchOk, OpenNativeFile(layout.Tree("nothing"), in));
}

// --- why a call was refused -------------------------------------------------------

#ifdef _WIN32

TEST(ResultOfAWindowsError, DeniedIsNotInUse)
{
    EXPECT_EQ(kPatchAccessDenied, ResultFromWin32Error(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kPatchFileInUse, ResultFromWin32Error(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(kPatchFileInUse, ResultFromWin32Error(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(kPatchDiskFull, ResultFromWin32Error(ERROR_DISK_FULL));
    EXPECT_EQ(kPatchDiskFull, ResultFromWin32Error(ERROR_HANDLE_DISK_FULL));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromWin32Error(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromWin32Error(ERROR_FILE_EXISTS));
    EXPECT_EQ(kPatchOutOfMemory, ResultFromWin32Error(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(kPatchIoError, ResultFromWin32Error(ERROR_CRC));
    EXPECT_EQ(kPatchAccessDenied, ResultFromNtStatus(static_cast<long>(0xC0000121L)));  // STATUS_CANNOT_DELETE
}

// Wine cannot keep a Linux program from moving a folder it holds, and acts
// by name where Windows acts by handle. Such a program moves tree/dir away
// after the tree checked it and puts a link to outside/dir at its name:
// nothing outside may change, and what cannot be done safely is refused.
struct MovedCase {
    Op op;
    int result;
};

class FolderMovedByLinux : public ChangeInFolder, public ::testing::WithParamInterface<MovedCase> {
protected:
    // Wine gives no handle on a Linux process to wait for: it waits until
    // the link shows (Wine flags a link to a folder by its name).
    bool Swap()
    {
        std::string tree = layout.Tree();
        if (tree.compare(0, 2, "Z:") != 0)
            return false;
        std::wstring unixTree = fs::u8path(tree.substr(2)).generic_wstring();
        std::wstring command = L"Z:\\bin\\sh -c \"cd '" + unixTree +
                               L"' && mv dir dir.moved && ln -s ../outside/dir dir\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        std::wstring dir = fs::u8path(layout.Tree("dir")).make_preferred().wstring();
        for (int i = 0; i < 3000; ++i) {
            DWORD a = GetFileAttributesW(dir.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
                return true;
            Sleep(10);
        }
        return false;
    }
};

TEST_P(FolderMovedByLinux, NothingOutsideChanges)
{
    if (!UnderWine())
        GTEST_SKIP() << "Windows keeps a held folder in place";
    CheckFolder();
    ASSERT_TRUE(Swap()) << "the Linux program did not move the folder";
    const MovedCase &c = GetParam();
    EXPECT_EQ(c.result, Act(c.op));
    if (c.result == kPatchOk) {
        EXPECT_TRUE(Shows(c.op, "dir.moved"));
    }
}

// Entries opened by the folder's handle are found in the moved folder, but
// Wine names them by the folder's old name, which now leads outside: they
// read as seen through a link. New entries are made through the handle; a
// file renamed into the folder would go by its name, and is refused.
INSTANTIATE_TEST_SUITE_P(Ops, FolderMovedByLinux,
                         ::testing::Values(MovedCase{Op::Create, kPatchOk}, MovedCase{Op::Rename, kPatchLinkInPath},
                                           MovedCase{Op::MoveIn, kPatchLinkInPath},
                                           MovedCase{Op::Remove, kPatchLinkInPath},
                                           MovedCase{Op::MakeDir, kPatchOk},
                                           MovedCase{Op::SetReadOnly, kPatchLinkInPath}),
                         [](const ::testing::TestParamInfo<MovedCase> &info) {
                             return OpName(::testing::TestParamInfo<Op>(info.param.op, info.index));
                         });

// Held open without sharing by another program, as a running one holds its
// files.
class HeldFile : public TreeTest {
protected:
    void Hold(const std::string &path)
    {
        wchar_t exe[MAX_PATH];
        ASSERT_NE(0u, GetModuleFileNameW(nullptr, exe, MAX_PATH));
        std::wstring helper = (fs::path(exe).parent_path() / L"hold_file.exe").wstring();
        std::wstring command =
            L"\"" + helper + L"\" \"" + fs::u8path(path).make_preferred().wstring() + L"\" 60";
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&m_output, &writeEnd, &sa, 0));
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        ASSERT_TRUE(CreateProcessW(helper.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &m_pi));
        CloseHandle(writeEnd);
        char buf[8] = {};
        DWORD got = 0;
        ReadFile(m_output, buf, 4, &got, nullptr);  // "held": the file is open
        ASSERT_EQ(std::string("held"), std::string(buf, got));
    }
    void Release()
    {
        if (m_pi.hProcess != nullptr) {
            TerminateProcess(m_pi.hProcess, 0);
            WaitForSingleObject(m_pi.hProcess, INFINITE);
            CloseHandle(m_pi.hProcess);
            CloseHandle(m_pi.hThread);
            m_pi = PROCESS_INFORMATION();
        }
        if (m_output != nullptr)
            CloseHandle(m_output);
        m_output = nullptr;
    }
    void TearDown() override
    {
        Release();
        TreeTest::TearDown();
    }

private:
    PROCESS_INFORMATION m_pi = {};
    HANDLE m_output = nullptr;
};

TEST_F(HeldFile, IsInUse)
{
    Hold(layout.Tree("plain.txt"));
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info)) << "looking is not using";
    EXPECT_EQ(EntryKind::File, info.kind);
    std::string content;
    EXPECT_EQ(kPatchFileInUse, tree->Remove("plain.txt"));
    EXPECT_EQ(kPatchFileInUse, tree->Rename("plain.txt", "moved.txt"));
    EXPECT_EQ(kPatchFileInUse, Read("plain.txt", content));
    Release();
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
    EXPECT_EQ(kPatchOk, tree->Rename("plain.txt", "moved.txt")) << "works once the file is free";
}

// While the tree reads a file, nobody may move, delete or change it.
TEST_F(TreeTest, AFileBeingReadStaysAsItIs)
{
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(kPatchOk, tree->OpenRead("plain.txt", in));
    std::wstring path = fs::u8path(layout.Tree("plain.txt")).make_preferred().wstring();
    std::wstring moved = path + L".moved";
    EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    in.reset();
    EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0)) << "free once closed";
}

// Under Wine a link to a file is removed by replacing it, which Wine refuses
// while its target is open: the system's refusal, not a program holding a
// file of the tree.
TEST_F(TreeTest, ALinkWhoseTargetIsOpenIsDenied)
{
    if (!UnderWine())
        GTEST_SKIP() << "Windows removes the link itself";
    HANDLE h = CreateFileW(fs::u8path(layout.Outside("secret.txt")).make_preferred().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(kPatchAccessDenied, tree->Remove("filelink"));
    CloseHandle(h);
    EXPECT_TRUE(Present(layout.Tree("filelink")));
    EXPECT_EQ(kPatchOk, tree->Remove("filelink"));
    EXPECT_FALSE(Present(layout.Tree("filelink")));
}

#else

TEST(ResultOfAnErrno, DeniedIsNotInUse)
{
    EXPECT_EQ(kPatchAccessDenied, ResultFromErrno(EACCES));
    EXPECT_EQ(kPatchAccessDenied, ResultFromErrno(EPERM));
    EXPECT_EQ(kPatchFileInUse, ResultFromErrno(ETXTBSY));
    EXPECT_EQ(kPatchFileInUse, ResultFromErrno(EBUSY));
    EXPECT_EQ(kPatchDiskFull, ResultFromErrno(ENOSPC));
    EXPECT_EQ(kPatchDiskFull, ResultFromErrno(EDQUOT));
    EXPECT_EQ(kPatchLinkInPath, ResultFromErrno(ELOOP));
    EXPECT_EQ(kPatchOutOfMemory, ResultFromErrno(ENOMEM));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromErrno(EEXIST));
    EXPECT_EQ(kPatchIoError, ResultFromErrno(EIO));
}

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

// Where renameat2 is missing or refused, a rename is a link and an unlink:
// still never over anything. Run in a child whose renameat2 fails so.
class WithoutRenameat2 : public TreeTest, public ::testing::WithParamInterface<int> {
protected:
    static bool RefuseRenameat2(int error)
    {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }
};

TEST_P(WithoutRenameat2, RenamesByLinkAndUnlink)
{
    ASSERT_EQ(kPatchOk, Write("new.txt", "new\n"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        if (!RefuseRenameat2(GetParam()))
            _exit(100);
        failures += tree->Rename("new.txt", "renamed.txt") != kPatchOk;
        failures += tree->Rename("renamed.txt", "plain.txt") != kPatchLeftoverInTheWay;
        failures += tree->Rename("renamed.txt", "dangling") != kPatchLeftoverInTheWay;
        failures += tree->Rename("filelink", "dir/link") != kPatchOk;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(Present(layout.Tree("new.txt")));
    EXPECT_EQ("new\n", ReadAll(layout.Tree("renamed.txt")));
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
    struct stat st;
    ASSERT_EQ(0, lstat(layout.Tree("dir/link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(Present(layout.Tree("filelink")));
}

INSTANTIATE_TEST_SUITE_P(Errors, WithoutRenameat2, ::testing::Values(ENOSYS, EINVAL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == ENOSYS ? "ENOSYS" : "EINVAL");
                         });

#endif

}  // namespace
