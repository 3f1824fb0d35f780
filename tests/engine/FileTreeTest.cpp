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
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "FromLinux.h"
#include "patch_result.h"

#ifdef _WIN32
#include <windows.h>

#include "Win32Result.h"
#else
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <fcntl.h>
#include <signal.h>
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

// A helper program beside this one (hold_file, hold_lock), its output and
// its input each a pipe of ours.
class Helper {
public:
    Helper() = default;
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper() { Kill(); }

    bool Start(const std::string &program, const std::vector<std::string> &args)
    {
#ifdef _WIN32
        wchar_t exe[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
        if (n == 0 || n == MAX_PATH)
            return false;
        std::wstring path = (fs::path(exe).parent_path() / fs::u8path(program + ".exe")).wstring();
        std::wstring command = L"\"" + path + L"\"";
        for (const std::string &a : args)
            command += L" \"" + fs::u8path(a).wstring() + L"\"";
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE outWrite = nullptr, inRead = nullptr;
        if (!CreatePipe(&m_out, &outWrite, &sa, 0))
            return false;
        if (!CreatePipe(&inRead, &m_in, &sa, 0)) {
            CloseHandle(outWrite);
            return false;
        }
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = outWrite;
        BOOL started = CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &m_pi);
        CloseHandle(outWrite);
        CloseHandle(inRead);
        return started != FALSE;
#else
        std::error_code ec;
        const std::string path = (fs::read_symlink("/proc/self/exe", ec).parent_path() / program).string();
        int out[2], in[2];
        if (ec || pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        return m_pid > 0;
#endif
    }

    // Its next line of output, without the line end; "" once it has ended.
    std::string Line()
    {
        std::string line;
        for (char c;;) {
#ifdef _WIN32
            DWORD got = 0;
            if (!ReadFile(m_out, &c, 1, &got, nullptr) || got != 1)
                break;
#else
            if (read(m_out, &c, 1) != 1)
                break;
#endif
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        return line;
    }

    // Ends it at once, as a crash would.
    void Kill()
    {
#ifdef _WIN32
        if (m_pi.hProcess != nullptr) {
            TerminateProcess(m_pi.hProcess, 0);
            WaitForSingleObject(m_pi.hProcess, INFINITE);
        }
#else
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
#endif
        CloseAll();
    }

    // Ends its input and waits for it to exit; its exit code.
    int Finish()
    {
        int code = -1;
#ifdef _WIN32
        CloseHandle(m_in);
        m_in = nullptr;
        DWORD exit = 0;
        if (m_pi.hProcess != nullptr && WaitForSingleObject(m_pi.hProcess, 30000) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(m_pi.hProcess, &exit))
            code = static_cast<int>(exit);
#else
        close(m_in);
        m_in = -1;
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            code = WEXITSTATUS(status);
        m_pid = -1;
#endif
        Kill();
        return code;
    }

private:
    void CloseAll()
    {
#ifdef _WIN32
        for (HANDLE *h : {&m_out, &m_in, &m_pi.hProcess, &m_pi.hThread})
            if (*h != nullptr) {
                CloseHandle(*h);
                *h = nullptr;
            }
#else
        for (int *fd : {&m_out, &m_in})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
#endif
    }

#ifdef _WIN32
    PROCESS_INFORMATION m_pi = {};
    HANDLE m_out = nullptr, m_in = nullptr;
#else
    pid_t m_pid = -1;
    int m_out = -1, m_in = -1;
#endif
};

// A path as the platform spells it.
std::string NativePath(const std::string &path) { return fs::u8path(path).make_preferred().u8string(); }

// Whether anything is at `name` in `dir`, as Linux sees it: Wine sees neither
// a link to nothing nor a pipe.
bool LinuxSees(const std::string &dir, const std::string &name)
{
    const std::string seen = dir + "/.linux-seen";
    if (!FromLinux(dir, "rm -f .linux-seen; if [ -e " + name + " ] || [ -L " + name + " ]; then touch .linux-seen; fi"))
        return false;
    bool there = Present(seen);
    std::error_code ec;
    fs::remove(fs::u8path(seen), ec);
    return there;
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
    // Beside the tree and outside/, for what a test makes there itself.
    std::string Beside(const std::string &rel) const { return m_base + "/beside/" + rel; }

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

// --- whether a folder may hold one of the engine's own names ------------------

struct TemporariesCase {
    const char *path;
    Expect result;
    Expect may;  // 1: it may, 0: it holds none
};

class TemporariesIn : public TreeTest, public ::testing::WithParamInterface<TemporariesCase> {};

TEST_P(TemporariesIn, AreListedInEveryFormButALinkToNothingUnderWine)
{
    const TemporariesCase &c = GetParam();
    bool may = c.may.Now() == 0;
    ASSERT_EQ(c.result.Now(), tree->MayHoldTemporaries(c.path, may));
    if (c.result.Now() == kPatchOk)
        EXPECT_EQ(c.may.Now() != 0, may);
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

// A second name for a file, made from this side (Wine makes hard links).
bool HardLink(const std::string &existing, const std::string &name)
{
#ifdef _WIN32
    return CreateHardLinkW(fs::u8path(name).make_preferred().c_str(), fs::u8path(existing).make_preferred().c_str(),
                           nullptr) != FALSE;
#else
    return link(existing.c_str(), name.c_str()) == 0;
#endif
}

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
        ASSERT_TRUE(m_holder.Start("hold_file", {NativePath(path), "60"}));
        ASSERT_EQ("held", m_holder.Line()) << "the file is open";
    }
    void Release() { m_holder.Kill(); }
    void TearDown() override
    {
        Release();
        TreeTest::TearDown();
    }

private:
    Helper m_holder;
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
