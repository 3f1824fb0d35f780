#include "KeyFolder_win32.h"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include "patch_result.h"

namespace {

const wchar_t kKeyName[] = L"\\journal.key";

// What lets a holder change the folder, what is in it, or who may.
const ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                             FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// 1: read; 0: there is none; -1: something else is there.
int ReadKey(const std::wstring &path, Digest &key)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD got = 0;
    bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nFileSizeHigh == 0 &&
              info.nFileSizeLow == key.size() && ReadFile(h, key.data(), static_cast<DWORD>(key.size()), &got, nullptr) &&
              got == key.size();
    CloseHandle(h);
    return ok ? 1 : -1;
}

// `data` whole and flushed at `temp`, a name of this process's.
bool WriteFlushed(const std::wstring &temp, const Digest &data)
{
    DeleteFileW(temp.c_str());  // a cut's leftover of this process id
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size() &&
              FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

}  // namespace

bool WritableOnlyByTrusted(HANDLE h)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // No list at all lets everyone do anything.
    bool trusted = dacl != nullptr;
    for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace))) {
            trusted = false;
            break;
        }
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // Denials take nothing away from the check; any other grant is
            // not one to weigh.
            trusted = ace->AceType == ACCESS_DENIED_ACE_TYPE;
            continue;
        }
        auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        PSID sid = &allowed->SidStart;
        // Inherited by what is made in it only: grants nothing on the folder.
        if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnown(sid, WinCreatorOwnerSid))
            continue;
        if ((allowed->Mask & kWriting) == 0)
            continue;
        trusted = IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
                  (owner != nullptr && EqualSid(sid, owner));
    }
    LocalFree(sd);
    return trusted;
}

int MakeKeyFolder(const std::wstring &dir, bool adminsOnly)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A list that cannot be built is no reason to make the folder open.
    if (adminsOnly && !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                           SDDL_REVISION_1, &sd, nullptr))
        return kPatchKeyUnsafe;
    sa.lpSecurityDescriptor = sd;
    bool made = CreateDirectoryW(dir.c_str(), adminsOnly ? &sa : nullptr) != 0;
    DWORD error = GetLastError();
    if (sd)
        LocalFree(sd);
    if (!made && error != ERROR_ALREADY_EXISTS)
        return error == ERROR_ACCESS_DENIED ? kPatchAccessDenied : kPatchKeyUnsafe;
    // Asked by name as well: Wine flags a Unix link to a folder there, and
    // not on the handle opened through it.
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return kPatchKeyUnsafe;
    HANDLE h = CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? kPatchAccessDenied : kPatchKeyUnsafe;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && WritableOnlyByTrusted(h);
    CloseHandle(h);
    return ok ? kPatchOk : kPatchKeyUnsafe;
}

int KeyIn(const std::wstring &dir, Digest &key)
{
    const std::wstring path = dir + kKeyName;
    const std::wstring temp = path + L".new." + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        int found = ReadKey(path, key);
        if (found == 1)
            return kPatchOk;
        if (found == -1)
            return kPatchKeyUnsafe;
        Digest fresh;
        if (BCryptGenRandom(nullptr, fresh.data(), static_cast<ULONG>(fresh.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return kPatchKeyUnsafe;
        if (!WriteFlushed(temp, fresh))
            return kPatchIoError;
        // Never over a key there: another engine may have been quicker.
        bool moved = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        DWORD error = GetLastError();
        if (!moved)
            DeleteFileW(temp.c_str());
        if (!moved && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return kPatchKeyUnsafe;
    }
    return kPatchKeyUnsafe;
}
