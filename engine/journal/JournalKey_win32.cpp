// On Windows the key lives in a folder of the Windows folder, where only
// administrators can make one, made readable by administrators and the
// system alone. An engine run without those rights keeps its key in the
// user's own local application data instead: such an engine can do no more
// than its user anyway.
#include "JournalKey.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "KeyFolder_win32.h"
#include "patch_result.h"

namespace {

const wchar_t kFolder[] = L"\\VantrellPatch";
const wchar_t kKeyName[] = L"\\journal.key";

std::string Narrow(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// The key's folder: the protected one in the Windows folder, or the user's
// own where the engine may not make or open that one. One there that others
// may write is refused, never passed over. A folder set for tests alone
// when one is.
std::wstring Wide(const std::string &s);

bool KeyFolder(std::wstring &dir)
{
    const std::string test = KeyFolderForTests();
    if (!test.empty()) {
        dir = Wide(test);
        return MakeKeyFolder(dir, true) == kPatchOk;
    }
    wchar_t windows[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        dir = std::wstring(windows, n) + kFolder;
        int r = MakeKeyFolder(dir, true);
        if (r != kPatchAccessDenied)
            return r == kPatchOk;
    }
    wchar_t local[MAX_PATH];
    DWORD m = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (m == 0 || m >= MAX_PATH)
        return false;
    dir = std::wstring(local, m) + kFolder;
    return MakeKeyFolder(dir, false) == kPatchOk;
}

std::wstring Wide(const std::string &s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

}  // namespace

int LoadOrMakeKey(Digest &key, std::string &where)
{
    std::wstring dir;
    if (!KeyFolder(dir))
        return kPatchKeyUnsafe;
    where = Narrow(dir + kKeyName);
    return KeyIn(dir, key);
}

int ReadKeptFile(const std::string &name, std::string &text, bool &found)
{
    found = false;
    std::wstring dir;
    if (!KeyFolder(dir))
        return kPatchKeyUnsafe;
    HANDLE h = CreateFileW((dir + L"\\" + Wide(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? kPatchOk : kPatchKeyUnsafe;
    BY_HANDLE_FILE_INFORMATION info;
    // No file of the engine's there needs more.
    bool ok = GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              info.nFileSizeHigh == 0 && info.nFileSizeLow <= 4096;
    DWORD got = 0;
    if (ok) {
        text.assign(info.nFileSizeLow, '\0');
        ok = text.empty() || (ReadFile(h, &text[0], info.nFileSizeLow, &got, nullptr) && got == info.nFileSizeLow);
    }
    CloseHandle(h);
    if (!ok)
        return kPatchKeyUnsafe;
    found = true;
    return kPatchOk;
}

int WriteKeptFile(const std::string &name, const std::string &text)
{
    std::wstring dir;
    if (!KeyFolder(dir))
        return kPatchKeyUnsafe;
    const std::wstring path = dir + L"\\" + Wide(name);
    const std::wstring temp = path + L".new." + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return kPatchKeyUnsafe;
    DWORD put = 0;
    bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size() &&
              FlushFileBuffers(h);
    CloseHandle(h);
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(temp.c_str());
        return kPatchIoError;
    }
    return kPatchOk;
}

int RemoveKeptFile(const std::string &name)
{
    std::wstring dir;
    if (!KeyFolder(dir))
        return kPatchKeyUnsafe;
    if (!DeleteFileW((dir + L"\\" + Wide(name)).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return kPatchIoError;
    return kPatchOk;
}

