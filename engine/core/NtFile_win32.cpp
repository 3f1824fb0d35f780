/*
 * Opens and renames files by a name relative to an open directory handle, through the native NT
 * calls, and asks an open handle for its path. OpenRelative and RenameRelative return the raw
 * NTSTATUS, FinalPath a bool. No state is kept between calls.
 */
#include "NtFile_win32.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <vector>

long OpenRelative(HANDLE dir, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, HANDLE &file)
{
    const size_t bytes = name.size() * sizeof(wchar_t);
    // UNICODE_STRING counts bytes in a USHORT, so a longer name would wrap in the casts below.
    // 0xFFFE is the largest even count, 32767 two-byte units.
    if (bytes > 0xFFFE)
        return static_cast<long>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    UNICODE_STRING u;
    u.Buffer = const_cast<wchar_t *>(name.c_str());
    u.Length = static_cast<USHORT>(bytes);
    u.MaximumLength = static_cast<USHORT>(bytes);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT is refused unless SYNCHRONIZE is among the access rights, so
    // both are added here. On failure `file` keeps its old value.
    NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status == 0)
        file = h;
    return status;
}

long RenameRelative(HANDLE file, HANDLE dir, const std::wstring &name, bool replace)
{
    const size_t bytes = name.size() * sizeof(wchar_t);
    if (bytes > 0xFFFE)
        return static_cast<long>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes + sizeof(wchar_t));
    auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = dir;
    info->FileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(info->FileName, name.c_str(), bytes);
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
}

bool FinalPath(HANDLE h, std::wstring &path)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (n == 0)
            return false;
        // On success n leaves out the terminator and is below the buffer size; when the buffer is
        // too small, n is the size needed. The loop asks again because the path may have changed
        // meanwhile.
        if (n < buffer.size()) {
            path.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(static_cast<size_t>(n) + 1);
    }
}
