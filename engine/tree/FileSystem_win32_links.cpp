// Links, and files with other names, to the Windows tree: what tells them,
// and how one is removed without acting through it or on its other names.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include "FileTree_win32.h"
#include "NtFile_win32.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace win32tree {

namespace {

const DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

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

}  // namespace

int SetAttributes(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    attributes &= kSettableAttributes;
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? kPatchOk
                                                                              : ResultFromWin32Error(GetLastError());
}

int Dispose(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)
               ? kPatchOk
               : ResultFromWin32Error(GetLastError());
}

void Win32Tree::Describe(const HeldDir &dir, const Entry &e, FileInfo &info)
{
    info.kind = SharedReadOnly(dir, e) ? EntryKind::Link : e.kind;
    info.readOnly = (e.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.size = e.kind == EntryKind::File ? e.size : 0;
}

// A read-only file with another name (a hard link, perhaps from outside
// the tree) that Remove would have to refuse: to the engine it is as a
// link, and refused before a step changes anything.
bool Win32Tree::SharedReadOnly(const HeldDir &dir, const Entry &e)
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
void Win32Tree::ProbeReadOnlyRemoval(const HeldDir &dir)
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

std::wstring Win32Tree::ScratchName(const wchar_t *what)
{
    return L".vtpatch." + std::wstring(what) + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(++m_scratchCount);
}

// A read-only file cannot be deleted as it is, and its attribute belongs
// to every name it has, some perhaps outside the tree: where the system
// allows, it is deleted with the attribute left alone; elsewhere the
// attribute is cleared first, only when the file has no other name.
int Win32Tree::RemoveReadOnly(HANDLE h, const Entry &e)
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

// Wine renames into a folder by the folder's name, which a Linux program
// may have moved and pointed elsewhere meanwhile (Windows keeps a held
// folder in place): the name must still lead to the folder held.
int Win32Tree::StillAtItsName(const TreePath &parts)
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
int Win32Tree::RemoveSeenThroughLink(const HeldDir &dir, const std::wstring &name, const Entry &link)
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

}  // namespace win32tree
