#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include "EntryCheck_win32.h"
#include "NtFile_win32.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace {

// Whether `h`, opened by `name` in the directory whose final path is `dir`,
// is not the entry of that name but what a link there points to.
//
// Windows opens a link itself (FILE_OPEN_REPARSE_POINT) and flags it by its
// handle, which Inspect sees. Wine 8, by experiment, ignores
// FILE_OPEN_REPARSE_POINT and opens a Unix symbolic link's target, and no
// attribute tells: for a link to a file GetFileAttributes, FindFirstFile
// (dwReserved0 0), NtQueryDirectoryFile and FileAttributeTagInfo (tag 0) give
// the target's attributes, and the directory entry's FileId and the handle's
// file index are both the target's inode; a hard link to a file elsewhere is
// a plain file in every way. A link to a directory is flagged
// FILE_ATTRIBUTE_REPARSE_POINT by name, not by handle. What gives a link away
// is the name Wine keeps for the handle, the target's real path: FinalPath
// (the handle's object name) is then not the directory's plus the name.
// The same test catches a held directory that a Linux program moved (Wine
// stops Windows programs only): entries opened in it read as seen through a
// link, their path leading outside or nowhere. Names compare without case, as
// Windows opens them, so a link to a name that differs only in case, in the
// same directory, goes unseen.
//
// Wine also acts on the target's path: DeleteFile and delete-on-close remove
// the target and keep the link, MoveFileEx moves the target into the tree,
// SetFileAttributes changes the target's mode, RemoveDirectory removes the
// target directory. Nothing is done through such a handle.
int SeenThroughLink(const std::wstring &dir, const std::wstring &name, HANDLE h, bool &seenThrough)
{
    // Wine has no path for a handle whose name leads nowhere any more.
    std::wstring actual;
    if (!FinalPath(h, actual)) {
        seenThrough = true;
        return kPatchOk;
    }
    std::wstring expected = dir;
    if (expected.empty() || expected.back() != L'\\')
        expected += L'\\';
    expected += name;
    if (actual.size() > 0x7FFFFFFF || expected.size() > 0x7FFFFFFF)
        return kPatchIoError;
    seenThrough = CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                                       static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
    return kPatchOk;
}

}  // namespace

bool IsMissing(long status)
{
    return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}

bool IsLinkToNothing(long status)
{
    return status == STATUS_NO_SUCH_FILE;
}

int Inspect(const HeldDir &dir, const std::wstring &name, HANDLE h, Entry &e)
{
    e = Entry();
    // Under Wine a Unix pipe or device can be in a directory.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        e.kind = EntryKind::Other;
        return kPatchOk;
    }
    // Not GetFileInformationByHandle: under Wine it needs the handle's name,
    // which a handle can lose (see SeenThroughLink).
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return ResultFromWin32Error(GetLastError());
    e.attributes = tag.FileAttributes;
    e.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    e.links = standard.NumberOfLinks;
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        e.kind = EntryKind::Link;
        return kPatchOk;
    }
    if (int r = SeenThroughLink(dir.path, name, h, e.seenThrough))
        return r;
    if (e.seenThrough)
        e.kind = EntryKind::Link;
    else
        e.kind = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
    return kPatchOk;
}

int OpenEntry(const HeldDir &dir, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG options,
              HANDLE &h, Entry &e)
{
    e = Entry();
    h = nullptr;
    long status = OpenRelative(dir.h, name, access | FILE_READ_ATTRIBUTES, share, FILE_OPEN,
                               options | FILE_OPEN_REPARSE_POINT, h);
    if (IsMissing(status))
        return kPatchOk;
    if (IsLinkToNothing(status)) {
        e.kind = EntryKind::Link;
        e.seenThrough = true;
        return kPatchOk;
    }
    if (status != 0)
        return ResultFromNtStatus(status);
    if (int r = Inspect(dir, name, h, e)) {
        CloseHandle(h);
        h = nullptr;
        return r;
    }
    return kPatchOk;
}

