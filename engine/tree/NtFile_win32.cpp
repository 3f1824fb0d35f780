/*
 * Opens, looks up and renames entries relative to a directory handle, and reads the full name of
 * an open one. Names travel as UTF-16 with lengths in bytes, and one over 0xFFFE bytes is refused
 * before any system call. The lookup uses the relative open to get a listing handle, which it
 * closes before it looks at the result.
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
    // UNICODE_STRING counts bytes in 16 bits, so 0xFFFE, or 32767 characters, is the most it can
    // hold. A longer name would be cut short by the casts below and stand for another entry.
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
    // Synchronous I/O needs SYNCHRONIZE access on the handle, so it is added to whatever the
    // caller asks for.
    NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status == 0)
        file = h;
    return status;
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

long NameInDirectory(HANDLE dir, const std::wstring &name, std::wstring &found)
{
    const size_t bytes = name.size() * sizeof(wchar_t);
    if (bytes == 0 || bytes > 0xFFFE)
        return static_cast<long>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    // A handle of its own: a listing keeps the pattern of its first query.
    HANDLE listing = nullptr;
    // An empty name relative to a directory handle opens that same directory again.
    long status = OpenRelative(dir, std::wstring(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               FILE_OPEN, FILE_DIRECTORY_FILE, listing);
    if (status != 0)
        return status;
    UNICODE_STRING pattern;
    pattern.Buffer = const_cast<wchar_t *>(name.c_str());
    pattern.Length = static_cast<USHORT>(bytes);
    pattern.MaximumLength = static_cast<USHORT>(bytes);
    std::vector<unsigned char> buffer(offsetof(FILE_NAMES_INFORMATION, FileName) + 512 * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    // Asks for a single entry with the scan restarted, so the first match is the answer.
    status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), FileNamesInformation, TRUE, &pattern, TRUE);
    CloseHandle(listing);
    if (status != 0)
        return status;
    const auto *info = reinterpret_cast<const FILE_NAMES_INFORMATION *>(buffer.data());
    // The length is in bytes and the name has no terminator to rely on: 10 bytes make 5
    // characters.
    found.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return 0;
}

long RenameRelative(HANDLE file, HANDLE dir, const std::wstring &name, bool replace)
{
    const size_t bytes = name.size() * sizeof(wchar_t);
    if (bytes > 0xFFFE)
        return static_cast<long>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    // FileName is declared as one character but runs on past the structure, so the room for the
    // name is counted from its offset.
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
    // OBJECT_NAME_INFORMATION: a UNICODE_STRING and the name after it.
    std::vector<unsigned char> buffer(1024);
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = NtQueryObject(h, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                        &needed);
        if (status == 0) {
            const auto *name = reinterpret_cast<const UNICODE_STRING *>(buffer.data());
            if (name->Buffer == nullptr || name->Length == 0)
                return false;
            path.assign(name->Buffer, name->Length / sizeof(wchar_t));
            return true;
        }
        const bool tooSmall = status == static_cast<NTSTATUS>(0xC0000004L) ||  // STATUS_INFO_LENGTH_MISMATCH
                              status == static_cast<NTSTATUS>(0x80000005L) ||  // STATUS_BUFFER_OVERFLOW
                              status == static_cast<NTSTATUS>(0xC0000023L);    // STATUS_BUFFER_TOO_SMALL
        if (!tooSmall || buffer.size() >= (1u << 20))
            return false;
        // Takes the size the system reports when it is larger, else doubles, so each turn makes
        // progress: from 1024, a need of 1500 gives 1500 and a need of 0 gives 2048.
        buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
    }
}
