// The folders the Windows tree holds, each checked once as it is first gone
// through, and the staged files it keeps open from their making to their
// flush.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstddef>
#include <vector>

#include "FileTree_win32.h"
#include "NameFold.h"
#include "NtFile_win32.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace win32tree {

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

// A staged file still open from its making is closed before anything
// else opens it: it was made without sharing.
void Win32Tree::Release(const std::string &path)
{
    if (m_unflushed.Size() != 0)
        m_unflushed.Release(FoldName(path));
}

// A plain file of the tree opened with `access`, never through a link
// (kPatchLinkInPath); anything else that is not a file is kPatchIoError.
// On success the caller closes `h`.
int Win32Tree::OpenPlainFile(const std::string &path, ACCESS_MASK access, HANDLE &h, Entry &e)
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
int Win32Tree::Resolve(const std::vector<std::string> &dirs, HeldDir *&dir, Reach &reach)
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
int Win32Tree::Blocked(const HeldDir &dir, const std::wstring &name, Reach &reach)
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
int Win32Tree::Directory(const std::string &path, HeldDir *&dir, Reach &reach)
{
    std::vector<std::string> dirs;
    if (!SplitDirectoryPath(path, dirs))
        return kPatchUnsafePath;
    return Resolve(dirs, dir, reach);
}

int Win32Tree::Parent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir, Reach &reach)
{
    if (!SplitTreePath(path, parts) || !Wide(parts.name, name))
        return kPatchUnsafePath;
    return Resolve(parts.dirs, dir, reach);
}

// The held folder `path` lies in, and its own name; `reached` is false
// when that folder is not there (`info` then says if a file is in the way).
int Win32Tree::ParentOf(const std::string &path, FileInfo &info, std::wstring &name, HeldDir *&dir, bool &reached)
{
    TreePath parts;
    Reach reach = Reach::Found;
    if (int r = Parent(path, parts, name, dir, reach))
        return r;
    reached = reach == Reach::Found;
    info.parentBlocked = reach == Reach::Blocked;
    return kPatchOk;
}

int Win32Tree::ExistingParent(const std::string &path, TreePath &parts, std::wstring &name, HeldDir *&dir)
{
    Reach reach = Reach::Found;
    if (int r = Parent(path, parts, name, dir, reach))
        return r;
    return reach == Reach::Found ? kPatchOk : kPatchIoError;
}

}  // namespace win32tree
