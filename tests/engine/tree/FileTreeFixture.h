// What the file tree's tests share: the layout users can leave in an
// installation they may write, made beforehand from Linux by
// make_link_layouts.sh, each test with a fresh copy of its own:
//
//   outside/secret.txt, outside/dir/inner.txt   what must never change
//   tree/plain.txt, tree/readonly.txt, tree/dir/inner.txt
//   tree/hardlink   a hard link to outside/secret.txt
//   tree/filelink   -> ../outside/secret.txt
//   tree/dirlink    -> ../outside/dir
//   tree/dangling   -> ../outside/missing
//   tree/pipe       a named pipe, which would keep an open for reading waiting
#pragma once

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

inline bool UnderWine()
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
inline Expect Same(int r) { return {r, r}; }

// A test name from a path: letters, digits and '_' only.
inline std::string Label(const std::string &path)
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
inline std::string ByPath(const ::testing::TestParamInfo<Case> &info)
{
    return Label(info.param.path);
}

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a name is there. Natively the name itself; under Wine a link is
// seen through, so a link to nothing is never there.
inline bool Present(const std::string &path)
{
#ifdef _WIN32
    return GetFileAttributesW(fs::u8path(path).make_preferred().c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

inline bool WritableOnDisk(const std::string &path)
{
#ifdef _WIN32
    DWORD a = GetFileAttributesW(fs::u8path(path).make_preferred().c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
#endif
}

inline std::set<std::string> Names(const std::string &dir)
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
inline std::string NativePath(const std::string &path) { return fs::u8path(path).make_preferred().u8string(); }

// Whether anything is at `name` in `dir`, as Linux sees it: Wine sees neither
// a link to nothing nor a pipe.
inline bool LinuxSees(const std::string &dir, const std::string &name)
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

inline bool HardLink(const std::string &existing, const std::string &name)
{
#ifdef _WIN32
    return CreateHardLinkW(fs::u8path(name).make_preferred().c_str(), fs::u8path(existing).make_preferred().c_str(),
                           nullptr) != FALSE;
#else
    return link(existing.c_str(), name.c_str()) == 0;
#endif
}

enum class Op { Create, Rename, MoveIn, Remove, MakeDir, SetReadOnly };

inline std::string OpName(const ::testing::TestParamInfo<Op> &info)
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

