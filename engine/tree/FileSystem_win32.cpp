// The file tree on Windows. Every directory on a path is opened once, checked
// by its handle and held without FILE_SHARE_DELETE, so that nobody can rename
// or delete it meanwhile; every entry is opened relative to the handle of its
// directory, with FILE_OPEN_REPARSE_POINT, and checked by its own handle
// before anything is done to it.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

#include "FileTree_win32.h"
#include "NameFold.h"
#include "NtFile_win32.h"
#include "ParallelFor.h"
#include "Win32Files.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace win32tree {

namespace {

// Flushes at once, as natively.
const size_t kFlushThreads = 8;
// Staged files kept open from their making to their flush, at most.
const size_t kUnflushedAtMost = 1024;

}  // namespace

int Win32Tree::Stat(const std::string &path, FileInfo &info)
{
    return Look(path, info, nullptr);
}

int Win32Tree::Examine(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> &file)
{
    file.reset();
    return Look(path, info, &file);
}

// With `file`, one open for both: a plain file comes opened for reading.
int Win32Tree::Look(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> *file)
{
    info = FileInfo();
    if (path.empty()) {
        info.kind = EntryKind::Directory;
        return kPatchOk;
    }
    if (file != nullptr)
        Release(path);
    std::wstring name;
    HeldDir *dir = nullptr;
    bool reached = false;
    if (int r = ParentOf(path, info, name, dir, reached))
        return r;
    if (!reached)
        return kPatchOk;
    HANDLE h;
    Entry e;
    // Refused while another program writes it, say: then as Stat sees it.
    if (file != nullptr && OpenEntry(*dir, name, GENERIC_READ, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY, h, e) == kPatchOk) {
        Describe(*dir, e, info);
        if (h != nullptr && info.kind == EntryKind::File)
            *file = MakeWin32Read(h, e.size);
        else if (h != nullptr)
            CloseHandle(h);
        return kPatchOk;
    }
    if (int r = OpenEntry(*dir, name, 0, kShareAll, 0, h, e))
        return r;
    HandleCloser closer(h);
    Describe(*dir, e, info);
    return kPatchOk;
}

int Win32Tree::Spelling(const std::string &path, std::string &onDisk)
{
    onDisk.clear();
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    Reach reach = Reach::Found;
    if (int r = Parent(path, parts, name, dir, reach))
        return r;
    if (reach != Reach::Found)
        return kPatchOk;
    std::wstring found;
    long status = NameInDirectory(dir->h, name, found);
    if (status == STATUS_NO_SUCH_FILE || status == STATUS_NO_MORE_FILES)
        return kPatchOk;
    if (status != 0)
        return ResultFromNtStatus(status);
    std::string utf8;
    if (!Utf8(found, utf8))
        return kPatchUnsafePath;
    onDisk = path.substr(0, path.size() - parts.name.size()) + utf8;
    return kPatchOk;
}

int Win32Tree::OpenRead(const std::string &path, std::unique_ptr<InputFile> &file)
{
    Release(path);
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    if (int r = ExistingParent(path, parts, name, dir))
        return r;
    HANDLE h;
    Entry e;
    if (int r = OpenEntry(*dir, name, GENERIC_READ, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY, h, e))
        return r;
    if (e.kind != EntryKind::File || SharedReadOnly(*dir, e)) {
        HandleCloser closer(h);
        return e.kind == EntryKind::Link || e.kind == EntryKind::File ? kPatchLinkInPath : kPatchIoError;
    }
    file = MakeWin32Read(h, e.size);
    return kPatchOk;
}

int Win32Tree::CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file)
{
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    if (int r = ExistingParent(path, parts, name, dir))
        return r;
    HANDLE h = nullptr;
    long status = OpenRelative(dir->h, name, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    if (status != 0)
        return ResultFromNtStatus(status);
    // Closed unflushed, it stays open for FlushFiles: no second open.
    const std::string key = FoldName(path);
    file = MakeWin32Write(h, [this, key](HANDLE made) {
        if (m_unflushed.Size() >= kUnflushedAtMost || m_unflushed.Holds(key))
            return false;
        m_unflushed.Hold(key, made);
        return true;
    });
    return kPatchOk;
}

int Win32Tree::Rename(const std::string &from, const std::string &to)
{
    TreePath fromParts, toParts;
    std::wstring fromName, toName;
    HeldDir *fromDir = nullptr, *toDir = nullptr;
    Release(from);
    if (int r = ExistingParent(from, fromParts, fromName, fromDir))
        return r;
    if (int r = ExistingParent(to, toParts, toName, toDir))
        return r;
    if (m_dirs.Holds(from))
        return kPatchIoError;  // a directory keeps its place
    if (int r = StillAtItsName(toParts))
        return r;
    // Written through, as MoveFileEx's MOVEFILE_WRITE_THROUGH does it.
    HANDLE h;
    Entry e;
    if (int r = OpenEntry(*fromDir, fromName, DELETE, kShareAll, FILE_WRITE_THROUGH, h, e))
        return r;
    if (e.kind == EntryKind::Missing)
        return kPatchIoError;
    HandleCloser closer(h);
    // Renaming through the link would move what it points to.
    if (e.seenThrough)
        return kPatchLinkInPath;
    if (e.kind == EntryKind::Directory)
        return kPatchIoError;
    // Wine looks for what is at the new name through links, and so would
    // rename over a link to nothing.
    HANDLE there = nullptr;
    long status = OpenRelative(toDir->h, toName, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT, there);
    if (status == 0)
        CloseHandle(there);
    if (IsLinkToNothing(status))
        return kPatchLeftoverInTheWay;
    status = RenameRelative(h, toDir->h, toName, false);
    return status == 0 ? kPatchOk : ResultFromNtStatus(status);
}

int Win32Tree::Remove(const std::string &path)
{
    Release(path);
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    Reach reach = Reach::Found;
    if (int r = Parent(path, parts, name, dir, reach))
        return r;
    if (reach != Reach::Found)
        return kPatchOk;
    if (m_dirs.Holds(path))
        return kPatchIoError;  // a directory, and one we hold
    HANDLE h;
    Entry e;
    if (int r = OpenEntry(*dir, name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_WRITE_THROUGH, h, e))
        return r;
    if (e.kind == EntryKind::Missing)
        return kPatchOk;
    if (e.seenThrough) {
        if (h != nullptr)
            CloseHandle(h);
        return RemoveSeenThroughLink(*dir, name, e);
    }
    HandleCloser closer(h);
    if (e.kind == EntryKind::Directory)
        return kPatchIoError;
    if (e.attributes & FILE_ATTRIBUTE_READONLY)
        return RemoveReadOnly(h, e);
    return Dispose(h);
}

int Win32Tree::MayHoldTemporaries(const std::string &path, bool &may)
{
    may = true;
    HeldDir *dir = nullptr;
    Reach reach = Reach::Found;
    if (int r = Directory(path, dir, reach))
        return r;
    if (reach != Reach::Found) {
        may = false;
        return kPatchOk;
    }
    return ListsTilde(dir->h, may);
}

int Win32Tree::RemoveDir(const std::string &path)
{
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    if (int r = ExistingParent(path, parts, name, dir))
        return r;
    // Our own handles on it would stand in the way.
    m_dirs.ReleaseTree(path);
    m_unflushed.ReleaseBelow(FoldName(path));
    HANDLE h;
    Entry e;
    if (int r = OpenEntry(*dir, name, DELETE, kShareAll, FILE_DIRECTORY_FILE | FILE_WRITE_THROUGH, h, e))
        return r;
    if (e.kind == EntryKind::Missing)
        return kPatchIoError;
    HandleCloser closer(h);
    if (e.kind != EntryKind::Directory)
        return kPatchIoError;
    return Dispose(h);
}

int Win32Tree::MakeDirectory(const std::string &path)
{
    TreePath parts;
    std::wstring name;
    HeldDir *dir = nullptr;
    if (int r = ExistingParent(path, parts, name, dir))
        return r;
    HANDLE h = nullptr;
    long status =
        OpenRelative(dir->h, name, kDirAccess, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_WRITE_THROUGH, h);
    if (status != 0)
        return ResultFromNtStatus(status);
    // Held, and checked, when a path first goes through it.
    CloseHandle(h);
    return kPatchOk;
}

int Win32Tree::SetReadOnly(const std::string &path, bool readOnly)
{
    Release(path);
    HANDLE h;
    Entry e;
    if (int r = OpenPlainFile(path, FILE_WRITE_ATTRIBUTES, h, e))
        return r;
    HandleCloser closer(h);
    DWORD attributes = readOnly ? e.attributes | FILE_ATTRIBUTE_READONLY : e.attributes & ~FILE_ATTRIBUTE_READONLY;
    return SetAttributes(h, attributes);
}

// Each file reopened by its held directory on this thread, then all
// flushed on several threads at once: under Wine each flush is an fsync
// of its own, which the file system commits together when they come
// together; on Windows the cache manager's write-back, likewise.
int Win32Tree::FlushFiles(const std::vector<std::string> &paths, std::string &failed)
{
    return FlushFilesWaiting(paths, failed, nullptr);
}

int Win32Tree::FlushFilesWaiting(const std::vector<std::string> &paths, std::string &failed,
                                 const std::function<void()> &wait)
{
    // Closed on every way out: a staged file's handle left open would keep
    // the rollback from removing it.
    std::vector<HandleCloser> handles;
    handles.reserve(paths.size());
    int r = kPatchOk;
    for (const std::string &path : paths) {
        const std::string key = FoldName(path);
        HANDLE h = nullptr;
        if (m_unflushed.Take(key, h)) {
            handles.emplace_back(h);
            continue;
        }
        Entry e;
        r = OpenPlainFile(path, GENERIC_WRITE, h, e);
        if (r != kPatchOk) {
            failed = path;
            break;
        }
        handles.emplace_back(h);
    }
    std::vector<DWORD> errors(handles.size(), 0);
    auto flush = [&](size_t i) { errors[i] = FlushFileBuffers(handles[i].Get()) ? 0 : GetLastError(); };
    if (r == kPatchOk && wait)
        ParallelForWaiting(handles.size(), kFlushThreads, flush, wait);
    else if (r == kPatchOk)
        ParallelFor(handles.size(), kFlushThreads, flush);
    for (size_t i = 0; i < handles.size(); ++i) {
        if (r == kPatchOk && errors[i] != 0) {
            r = ResultFromWin32Error(errors[i]);
            failed = paths[i];
        }
    }
    if (r == kPatchOk)
        failed.clear();
    return r;
}

// Nothing to flush: renames and removals go through handles opened with
// FILE_WRITE_THROUGH, and Commit flushes each new file, its entry with
// it. The directory must still be there, and reached without a link.
int Win32Tree::SyncDirectory(const std::string &path)
{
    HeldDir *dir = nullptr;
    Reach reach = Reach::Found;
    if (int r = Directory(path, dir, reach))
        return r;
    return reach == Reach::Found ? kPatchOk : kPatchIoError;
}

// A file of the root held without sharing, and deleted when closed: by
// the system when the process dies. Made exclusively, not opened-if:
// Wine would create one through a link to nothing at the name. One found
// there must be a plain file, left by a machine that stopped: it is
// taken over.
int Win32Tree::Lock()
{
    if (m_lock != nullptr)
        return kPatchOk;
    const std::wstring name = L".vtpatch.lock";
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    // A lock that its holder lets go of between the two opens: try again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE h = nullptr;
        long status = OpenRelative(m_root.h, name, DELETE, 0, FILE_CREATE, options | FILE_DELETE_ON_CLOSE, h);
        if (status == 0) {
            m_lock = h;
            return kPatchOk;
        }
        if (status == STATUS_OBJECT_NAME_COLLISION)
            status = OpenRelative(m_root.h, name, DELETE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, options, h);
        if (IsMissing(status))
            continue;
        if (status == STATUS_SHARING_VIOLATION || status == STATUS_DELETE_PENDING)
            return kPatchDirectoryBusy;
        if (status == STATUS_FILE_IS_A_DIRECTORY || IsLinkToNothing(status))
            return kPatchLeftoverInTheWay;
        if (status != 0)
            return ResultFromNtStatus(status);
        Entry e;
        int r = Inspect(m_root, name, h, e);
        if (r == kPatchOk && e.kind != EntryKind::File)
            r = kPatchLeftoverInTheWay;
        if (r == kPatchOk)
            r = Dispose(h);
        if (r != kPatchOk) {
            CloseHandle(h);
            return r;
        }
        m_lock = h;
        return kPatchOk;
    }
    return kPatchDirectoryBusy;
}

}  // namespace win32tree

using win32tree::kDirAccess;
using win32tree::kShareHeld;
using win32tree::LongPath;

int OpenNativeTree(const std::string &root, std::unique_ptr<FileTree> &tree)
{
    std::wstring path;
    if (!LongPath(root, path))
        return kPatchBadDirectory;
    // The root itself is the caller's choice: it may be reached through a link.
    HANDLE h = CreateFileW(path.c_str(), kDirAccess | SYNCHRONIZE, kShareHeld, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
                       e == ERROR_DIRECTORY
                   ? kPatchBadDirectory
                   : ResultFromWin32Error(e);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return kPatchBadDirectory;
    }
    HeldDir held;
    held.h = h;
    if (!FinalPath(h, held.path)) {
        int r = ResultFromWin32Error(GetLastError());
        CloseHandle(h);
        return r;
    }
    char identity[48];
    snprintf(identity, sizeof identity, "%lx-%lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    tree.reset(new win32tree::Win32Tree(held, identity));
    return kPatchOk;
}

int OpenNativeFile(const std::string &path, std::unique_ptr<InputFile> &file)
{
    std::wstring full;
    if (!LongPath(path, full))
        return kPatchFileUnreadable;
    HANDLE h = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ResultFromWin32Error(GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        int r = ResultFromWin32Error(GetLastError());
        CloseHandle(h);
        return r;
    }
    file = MakeWin32Read(h, static_cast<uint64_t>(size.QuadPart));
    return kPatchOk;
}
