// The file tree on Windows: one class, its members defined by concern in
// FileSystem_win32.cpp (the tree's operations), FileSystem_win32_held.cpp
// (the folders it holds and the staged files it keeps open) and
// FileSystem_win32_links.cpp (what it does never to act through a link or on
// a file's other names), with what those files share; its names as the
// system takes them in FileSystem_win32_names.cpp.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntryCheck_win32.h"
#include "FileSystem.h"
#include "HeldHandles.h"
#include "TreePath.h"

namespace win32tree {

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held directories: others may read and write in them, never move them.
const ULONG kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

enum class Reach { Found, Missing, Blocked };

// Owns a handle: closed however its owner's scope is left, a throw too.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE h) : m_h(h) {}
    ~HandleCloser()
    {
        if (m_h != nullptr)
            CloseHandle(m_h);
    }
    HandleCloser(HandleCloser &&other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    HandleCloser &operator=(HandleCloser &&) = delete;
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;

    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// UTF-8 to UTF-16 and back; false for text that is not valid.
bool Wide(const std::string &utf8, std::wstring &wide);
bool Utf8(const std::wstring &wide, std::string &utf8);
// A full path that reaches past MAX_PATH: \\?\C:\..., \\?\UNC\server\share\...
bool LongPath(const std::string &utf8, std::wstring &path);

int SetAttributes(HANDLE h, DWORD attributes);
// The entry goes when the handle is closed.
int Dispose(HANDLE h);

// Whether the directory held as `held` lists a name ending in '~'.
int ListsTilde(HANDLE held, bool &found);

inline void CloseHeldDir(const HeldDir &dir) { CloseHandle(dir.h); }
inline void CloseKept(const HANDLE &h) { CloseHandle(h); }

class Win32Tree : public FileTree {
public:
    Win32Tree(const HeldDir &root, const std::string &identity) : m_root(root), m_identity(identity) {}
    ~Win32Tree() override
    {
        if (m_lock != nullptr)
            CloseHandle(m_lock);
        m_unflushed.CloseAll();
        m_dirs.CloseAll();
        CloseHandle(m_root.h);
    }

    int Stat(const std::string &path, FileInfo &info) override;
    int Examine(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> &file) override;
    int Spelling(const std::string &path, std::string &onDisk) override;
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override;
    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override;
    int Rename(const std::string &from, const std::string &to) override;
    int Remove(const std::string &path) override;
    int MayHoldTemporaries(const std::string &path, bool &may) override;
    int RemoveDir(const std::string &path) override;
    int MakeDirectory(const std::string &path) override;
    int SetReadOnly(const std::string &path, bool readOnly) override;
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override;
    int FlushFilesWaiting(const std::vector<std::string> &paths, std::string &failed,
                          const std::function<void()> &wait) override;
    int SyncDirectory(const std::string &path) override;
    int Identity(std::string &id) override
    {
        id = m_identity;
        return 0;
    }
    int Lock() override;

private:
    // Stat, and with `file` Examine.
    int Look(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> *file);
    // FileSystem_win32_held.cpp
    void Release(const std::string &path);
    int OpenPlainFile(const std::string &path, ACCESS_MASK access, HANDLE &h, Entry &e);
    int Resolve(const std::vector<std::string> &dirs, HeldDir *&dir, Reach &reach);
    int Blocked(const HeldDir &dir, const std::wstring &name, Reach &reach);
    int Directory(const std::string &path, HeldDir *&dir, Reach &reach);
    int Parent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir, Reach &reach);
    int ParentOf(const std::string &path, FileInfo &info, std::wstring &name, HeldDir *&dir, bool &reached);
    int ExistingParent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir);
    // FileSystem_win32_links.cpp
    void Describe(const HeldDir &dir, const Entry &e, FileInfo &info);
    bool SharedReadOnly(const HeldDir &dir, const Entry &e);
    void ProbeReadOnlyRemoval(const HeldDir &dir);
    std::wstring ScratchName(const wchar_t *what);
    int RemoveReadOnly(HANDLE h, const Entry &e);
    int StillAtItsName(const TreePath &parts);
    int RemoveSeenThroughLink(const HeldDir &dir, const std::wstring &name, const Entry &link);

    HeldDir m_root;
    std::string m_identity;  // the volume's serial number and the root's file index
    HeldHandles<HeldDir, CloseHeldDir> m_dirs;
    HeldHandles<HANDLE, CloseKept> m_unflushed;  // by folded path
    unsigned long m_scratchCount = 0;
    HANDLE m_lock = nullptr;
    enum class Ability { Unknown, Yes, No };
    // Whether a read-only file is deleted with its attribute left alone.
    Ability m_removesReadOnly = Ability::Unknown;
};

}  // namespace win32tree
