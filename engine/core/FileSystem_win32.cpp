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

#include <cstddef>
#include <vector>

#include "EntryCheck_win32.h"
#include "HeldHandles.h"
#include "NameFold.h"
#include "ParallelFor.h"
#include "FileSystem.h"
#include "NtFile_win32.h"
#include "TreePath.h"
#include "Win32Files.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace {

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Flushes at once, as natively.
const size_t kFlushThreads = 8;
// Staged files kept open from their making to their flush, at most.
const size_t kUnflushedAtMost = 1024;
// Held directories: others may read and write in them, never move them.
const ULONG kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
const DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

bool Wide(const std::string &utf8, std::wstring &wide)
{
    wide.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > 0x7FFFFFFF)
        return false;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                               n) == n;
}

bool Utf8(const std::wstring &wide, std::string &utf8)
{
    utf8.clear();
    if (wide.empty() || wide.size() > 0x7FFFFFFF)
        return false;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0)
        return false;
    utf8.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                               nullptr, nullptr) == n;
}

class HandleCloser {
public:
    explicit HandleCloser(HANDLE h) : m_h(h) {}
    ~HandleCloser()
    {
        if (m_h != nullptr)
            CloseHandle(m_h);
    }
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;

private:
    HANDLE m_h;
};

int SetAttributes(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    attributes &= kSettableAttributes;
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? kPatchOk
                                                                              : ResultFromWin32Error(GetLastError());
}

// The entry goes when the handle is closed.
int Dispose(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)
               ? kPatchOk
               : ResultFromWin32Error(GetLastError());
}

// FileDispositionInformationEx and two of its flags, from Windows 10 1809 on;
// the headers of a build for Windows 7 do not name them.
const FILE_INFORMATION_CLASS kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
const ULONG kDispositionDelete = 0x1;
const ULONG kDispositionIgnoreReadOnly = 0x10;

// The entry goes when the handle is closed, read-only or not, its attributes
// left as they are. An NTSTATUS.
long DisposeLeavingAttributes(HANDLE h)
{
    ULONG flags = kDispositionDelete | kDispositionIgnoreReadOnly;
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(h, &io, &flags, sizeof flags, kFileDispositionInformationEx);
}

// The answer of a system that cannot: Windows before 10 does not know the
// class, before 1809 the flag; Wine 8 has not implemented it.
bool CannotDisposeSo(long status)
{
    return status == STATUS_INVALID_INFO_CLASS || status == STATUS_INVALID_PARAMETER ||
           status == STATUS_NOT_IMPLEMENTED || status == STATUS_NOT_SUPPORTED;
}

enum class Reach { Found, Missing, Blocked };

// Whether the directory held as `dir` lists a name ending in '~' (no case
// form of it is another character). Read through a handle of its own, opened
// by the held one: Wine keeps what a handle listed once, and would give the
// same again.
int ListsTilde(HANDLE held, bool &found)
{
    found = false;
    HANDLE dir = nullptr;
    long status = OpenRelative(held, std::wstring(), FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE,
                               dir);
    if (status != 0)
        return ResultFromNtStatus(status);
    HandleCloser closer(dir);
    std::vector<unsigned char> buffer(64 << 10);
    FILE_INFO_BY_HANDLE_CLASS how = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, how, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            DWORD e = GetLastError();
            return e == ERROR_NO_MORE_FILES ? kPatchOk : ResultFromWin32Error(e);
        }
        how = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            if (at + sizeof(FILE_ID_BOTH_DIR_INFO) > buffer.size())
                return kPatchIoError;
            const auto *info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer.data() + at);
            const size_t chars = info->FileNameLength / sizeof(wchar_t);
            if (offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + info->FileNameLength > buffer.size() - at)
                return kPatchIoError;
            if (chars > 0 && info->FileName[chars - 1] == L'~') {
                found = true;
                return kPatchOk;
            }
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

void CloseHeldDir(const HeldDir &dir) { CloseHandle(dir.h); }
void CloseKept(const HANDLE &h) { CloseHandle(h); }

class Win32Tree : public FileTree {
public:
    explicit Win32Tree(const HeldDir &root) : m_root(root) {}
    ~Win32Tree() override
    {
        if (m_lock != nullptr)
            CloseHandle(m_lock);
        m_unflushed.CloseAll();
        m_dirs.CloseAll();
        CloseHandle(m_root.h);
    }

    int Stat(const std::string &path, FileInfo &info) override
    {
        info = FileInfo();
        if (path.empty()) {
            info.kind = EntryKind::Directory;
            return kPatchOk;
        }
        std::wstring name;
        HeldDir *dir = nullptr;
        bool reached = false;
        if (int r = ParentOf(path, info, name, dir, reached))
            return r;
        if (!reached)
            return kPatchOk;
        HANDLE h;
        Entry e;
        if (int r = OpenEntry(*dir, name, 0, kShareAll, 0, h, e))
            return r;
        HandleCloser closer(h);
        Describe(*dir, e, info);
        return kPatchOk;
    }

    // One open for both: a plain file comes opened for reading.
    int Examine(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> &file) override
    {
        info = FileInfo();
        file.reset();
        if (path.empty())
            return Stat(path, info);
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
        if (OpenEntry(*dir, name, GENERIC_READ, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY, h, e) != kPatchOk)
            return Stat(path, info);
        Describe(*dir, e, info);
        if (h == nullptr)
            return kPatchOk;
        if (info.kind == EntryKind::File)
            file = MakeWin32Read(h, e.size);
        else
            CloseHandle(h);
        return kPatchOk;
    }

    int Spelling(const std::string &path, std::string &onDisk) override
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

    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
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

    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override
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

    int Rename(const std::string &from, const std::string &to) override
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

    int Remove(const std::string &path) override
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

    int MayHoldTemporaries(const std::string &path, bool &may) override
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

    int RemoveDir(const std::string &path) override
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

    int MakeDirectory(const std::string &path) override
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

    int SetReadOnly(const std::string &path, bool readOnly) override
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
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override
    {
        std::vector<HANDLE> handles;
        handles.reserve(paths.size());
        int r = kPatchOk;
        for (const std::string &path : paths) {
            HANDLE h = nullptr;
            if (m_unflushed.Take(FoldName(path), h)) {
                handles.push_back(h);
                continue;
            }
            Entry e;
            r = OpenPlainFile(path, GENERIC_WRITE, h, e);
            if (r != kPatchOk) {
                failed = path;
                break;
            }
            handles.push_back(h);
        }
        std::vector<DWORD> errors(handles.size(), 0);
        if (r == kPatchOk)
            ParallelFor(handles.size(), kFlushThreads,
                        [&](size_t i) { errors[i] = FlushFileBuffers(handles[i]) ? 0 : GetLastError(); });
        for (size_t i = 0; i < handles.size(); ++i) {
            if (r == kPatchOk && errors[i] != 0) {
                r = ResultFromWin32Error(errors[i]);
                failed = paths[i];
            }
            CloseHandle(handles[i]);
        }
        if (r == kPatchOk)
            failed.clear();
        return r;
    }

    // Nothing to flush: renames and removals go through handles opened with
    // FILE_WRITE_THROUGH, and Commit flushes each new file, its entry with
    // it. The directory must still be there, and reached without a link.
    int SyncDirectory(const std::string &path) override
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
    int Lock() override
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

private:
    // A staged file still open from its making is closed before anything
    // else opens it: it was made without sharing.
    void Release(const std::string &path)
    {
        if (m_unflushed.Size() != 0)
            m_unflushed.Release(FoldName(path));
    }

    // A read-only file cannot be deleted as it is, and its attribute belongs
    // to every name it has, some perhaps outside the tree: where the system
    // allows, it is deleted with the attribute left alone; elsewhere the
    // attribute is cleared first, only when the file has no other name.
    int RemoveReadOnly(HANDLE h, const Entry &e)
    {
        long status = DisposeLeavingAttributes(h);
        if (!CannotDisposeSo(status)) {
            if (status == 0)
                m_removesReadOnly = Ability::Yes;
            return status == 0 ? kPatchOk : ResultFromNtStatus(status);
        }
        m_removesReadOnly = Ability::No;
        if (e.links > 1)
            return kPatchLinkInPath;
        if (int r = SetAttributes(h, e.attributes & ~FILE_ATTRIBUTE_READONLY))
            return r;
        return Dispose(h);
    }

    // A read-only file with another name (a hard link, perhaps from outside
    // the tree) that Remove would have to refuse: to the engine it is as a
    // link, and refused before a step changes anything.
    bool SharedReadOnly(const HeldDir &dir, const Entry &e)
    {
        if (e.kind != EntryKind::File || !(e.attributes & FILE_ATTRIBUTE_READONLY) || e.links < 2)
            return false;
        if (m_removesReadOnly == Ability::Unknown)
            ProbeReadOnlyRemoval(dir);
        return m_removesReadOnly != Ability::Yes;
    }

    // Whether the system deletes a read-only file leaving its attribute: told
    // by whether it takes that disposition for a scratch file of ours in `dir`
    // (the same volume). Made delete-on-close, so that nothing stays whenever
    // the process ends; Windows would not let such a file be made read-only,
    // and needs not: a system that knows the flag honours it. A scratch that
    // cannot be made tells nothing, and the file is refused this time.
    void ProbeReadOnlyRemoval(const HeldDir &dir)
    {
        HANDLE h = nullptr;
        long status = OpenRelative(dir.h, ScratchName(L"probe"), DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, h);
        if (status != 0)
            return;
        HandleCloser closer(h);
        status = DisposeLeavingAttributes(h);
        if (status == 0)
            m_removesReadOnly = Ability::Yes;
        else if (CannotDisposeSo(status))
            m_removesReadOnly = Ability::No;
    }

    std::wstring ScratchName(const wchar_t *what)
    {
        return L".vtpatch." + std::wstring(what) + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(++m_scratchCount);
    }

    // A plain file of the tree opened with `access`, never through a link
    // (kPatchLinkInPath); anything else that is not a file is kPatchIoError.
    // On success the caller closes `h`.
    int OpenPlainFile(const std::string &path, ACCESS_MASK access, HANDLE &h, Entry &e)
    {
        TreePath parts;
        std::wstring name;
        HeldDir *dir = nullptr;
        if (int r = ExistingParent(path, parts, name, dir))
            return r;
        if (int r = OpenEntry(*dir, name, access, kShareAll, 0, h, e))
            return r;
        if (e.kind == EntryKind::Missing)
            return kPatchIoError;
        if (e.kind != EntryKind::File) {
            HandleCloser closer(h);
            return e.kind == EntryKind::Link ? kPatchLinkInPath : kPatchIoError;
        }
        return kPatchOk;
    }

    // The held handle of the directory `dirs` names, opening and checking each
    // one not yet held.
    int Resolve(const std::vector<std::string> &dirs, HeldDir *&dir, Reach &reach)
    {
        dir = &m_root;
        reach = Reach::Found;
        std::string key;
        for (const std::string &d : dirs) {
            key += key.empty() ? d : "/" + d;
            if (HeldDir *held = m_dirs.Find(key)) {
                dir = held;
                continue;
            }
            std::wstring name;
            if (!Wide(d, name))
                return kPatchUnsafePath;
            HANDLE h = nullptr;
            long status = OpenRelative(dir->h, name, kDirAccess, kShareHeld, FILE_OPEN,
                                       FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h);
            if (IsMissing(status)) {
                reach = Reach::Missing;
                return kPatchOk;
            }
            if (IsLinkToNothing(status))
                return kPatchLinkInPath;
            if (status == STATUS_NOT_A_DIRECTORY)
                return Blocked(*dir, name, reach);
            if (status != 0)
                return ResultFromNtStatus(status);
            Entry e;
            if (int r = Inspect(*dir, name, h, e)) {
                CloseHandle(h);
                return r;
            }
            if (e.kind != EntryKind::Directory) {
                CloseHandle(h);
                return kPatchLinkInPath;
            }
            HeldDir sub;
            sub.h = h;
            if (!FinalPath(h, sub.path)) {
                int r = ResultFromWin32Error(GetLastError());
                CloseHandle(h);
                return r;
            }
            dir = &m_dirs.Hold(key, sub);
        }
        return kPatchOk;
    }

    // Something other than a directory is on the way: a link to a file is
    // still a link on the way.
    int Blocked(const HeldDir &dir, const std::wstring &name, Reach &reach)
    {
        HANDLE h;
        Entry e;
        if (int r = OpenEntry(dir, name, 0, kShareAll, 0, h, e))
            return r;
        if (e.kind == EntryKind::Missing) {
            reach = Reach::Missing;
            return kPatchOk;
        }
        HandleCloser closer(h);
        if (e.kind == EntryKind::Link)
            return kPatchLinkInPath;
        reach = Reach::Blocked;
        return kPatchOk;
    }

    // The held handle of directory `path` ("" the root), where it is.
    int Directory(const std::string &path, HeldDir *&dir, Reach &reach)
    {
        dir = &m_root;
        reach = Reach::Found;
        if (path.empty())
            return kPatchOk;
        TreePath parts;
        if (!SplitTreePath(path, parts))
            return kPatchUnsafePath;
        parts.dirs.push_back(parts.name);
        return Resolve(parts.dirs, dir, reach);
    }

    int Parent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir, Reach &reach)
    {
        if (!SplitTreePath(path, parts) || !Wide(parts.name, name))
            return kPatchUnsafePath;
        return Resolve(parts.dirs, dir, reach);
    }

    // The held folder `path` lies in, and its own name; `reached` is false
    // when that folder is not there (`info` then says if a file is in the way).
    int ParentOf(const std::string &path, FileInfo &info, std::wstring &name, HeldDir *&dir, bool &reached)
    {
        TreePath parts;
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, name, dir, reach))
            return r;
        reached = reach == Reach::Found;
        info.parentBlocked = reach == Reach::Blocked;
        return kPatchOk;
    }

    void Describe(const HeldDir &dir, const Entry &e, FileInfo &info)
    {
        info.kind = SharedReadOnly(dir, e) ? EntryKind::Link : e.kind;
        info.readOnly = (e.attributes & FILE_ATTRIBUTE_READONLY) != 0;
        info.size = e.kind == EntryKind::File ? e.size : 0;
    }

    int ExistingParent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir)
    {
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, name, dir, reach))
            return r;
        return reach == Reach::Found ? kPatchOk : kPatchIoError;
    }

    // Wine renames into a folder by the folder's name, which a Linux program
    // may have moved and pointed elsewhere meanwhile (Windows keeps a held
    // folder in place): the name must still lead to the folder held.
    int StillAtItsName(const TreePath &parts)
    {
        if (parts.dirs.empty())
            return kPatchOk;  // the root is the caller's
        std::vector<std::string> above(parts.dirs.begin(), parts.dirs.end() - 1);
        HeldDir *parent = nullptr;
        Reach reach = Reach::Found;
        if (int r = Resolve(above, parent, reach))
            return r;
        std::wstring name;
        if (reach != Reach::Found || !Wide(parts.dirs.back(), name))
            return kPatchIoError;
        HANDLE h;
        Entry e;
        if (int r = OpenEntry(*parent, name, 0, kShareAll, FILE_DIRECTORY_FILE, h, e))
            return r;
        HandleCloser closer(h);
        return e.kind == EntryKind::Directory ? kPatchOk : kPatchLinkInPath;
    }

    // A link whose handle is its target (Wine) cannot be deleted through that
    // handle. Renaming a new file of ours over it, with replacement, replaces
    // the link itself, which Wine does by name; that file is then deleted.
    // A link to a directory cannot be replaced so and stays.
    int RemoveSeenThroughLink(const HeldDir &dir, const std::wstring &name, const Entry &link)
    {
        if (link.attributes & FILE_ATTRIBUTE_DIRECTORY)
            return kPatchLinkInPath;
        const std::wstring scratch = ScratchName(L"unlink");
        HANDLE h = nullptr;
        long status = OpenRelative(dir.h, scratch, DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH, h);
        if (status != 0)
            return ResultFromNtStatus(status);
        HandleCloser closer(h);
        // Our new file must read as itself: if not, the directory's name no
        // longer leads to it, and Wine would replace by that name elsewhere.
        Entry made;
        int r = Inspect(dir, scratch, h, made);
        if (r == kPatchOk && made.kind != EntryKind::File)
            r = kPatchLinkInPath;
        if (r == kPatchOk) {
            status = RenameRelative(h, dir.h, name, true);
            r = status == 0 ? kPatchOk : ResultFromNtStatus(status);
        }
        int disposed = Dispose(h);
        return r != kPatchOk ? r : disposed;
    }

    HeldDir m_root;
    HeldHandles<HeldDir, CloseHeldDir> m_dirs;
    HeldHandles<HANDLE, CloseKept> m_unflushed;  // by folded path
    unsigned long m_scratchCount = 0;
    HANDLE m_lock = nullptr;
    enum class Ability { Unknown, Yes, No };
    // Whether a read-only file is deleted with its attribute left alone.
    Ability m_removesReadOnly = Ability::Unknown;
};

// A full path that reaches past MAX_PATH: \\?\C:\..., \\?\UNC\server\share\...
bool LongPath(const std::string &utf8, std::wstring &path)
{
    std::wstring given;
    if (!Wide(utf8, given) || given.empty())
        return false;
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::wstring full(n, L'\0');
    DWORD m = GetFullPathNameW(given.c_str(), n, &full[0], nullptr);
    if (m == 0 || m >= n)
        return false;
    full.resize(m);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        path = full;
    else if (full.compare(0, 2, L"\\\\") == 0)
        path = L"\\\\?\\UNC\\" + full.substr(2);
    else
        path = L"\\\\?\\" + full;
    return true;
}

}  // namespace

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
    tree.reset(new Win32Tree(held));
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
