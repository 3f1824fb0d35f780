#include <windows.h>

#include <string.h>

#include <string>

#include "InstallLocation.h"
#include "PathText.h"

namespace {

const wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe";

// The key's unnamed value as the system keeps it, wide; false when there is
// no such text.
bool ReadRegisteredValue(std::wstring &value)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool ok = false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size <= 64 * 1024) {
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = size;
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(&data[0]), &got) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            data.resize(got / sizeof(wchar_t));
            // Up to the first zero: a stored text need not end with one.
            size_t zero = data.find(L'\0');
            value = zero == std::wstring::npos ? data : data.substr(0, zero);
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

// Exact or nothing: a best fit would name another folder.
bool ExactSystemText(const std::wstring &wide, std::string &text)
{
    text.clear();
    if (wide.empty())
        return true;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, &lossy);
    if (n <= 0 || lossy)
        return false;
    text.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr,
                        &lossy);
    return !lossy;
}

// A value with letters the system code page lacks: its directory by the
// rules of UnquoteRegisteredPath and ApplyDirectoryRule, each folder outside
// the code page by its short name. False when a folder has none.
bool DirectoryByShortNames(const std::wstring &value, std::string &dir)
{
    std::wstring path = value;
    if (!path.empty() && path[0] == L'"') {
        size_t close = path.find(L'"', 1);
        path = path.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    size_t last = path.find_last_of(L'\\');
    if (last != std::wstring::npos && last > 0)
        path.resize(last + 1);
    // The short name of a folder is asked of the folder, without the
    // backslash after it.
    bool trailing = !path.empty() && path.back() == L'\\';
    if (trailing)
        path.pop_back();
    if (!SystemTextForPath(path, dir, SystemShortName))
        return false;
    if (trailing)
        dir += '\\';
    return true;
}

}  // namespace

CString GetDefaultInstallDir()
{
    const CString builtIn = ApplyDirectoryRule(kDefaultProgramPath);
    std::wstring value;
    if (!ReadRegisteredValue(value))
        return builtIn;
    // A value too long for the path buffer would once have left a cut path,
    // which names another directory: the built-in default holds then.
    std::string text;
    CString dir;
    if (ExactSystemText(value, text)) {
        if (text.size() >= kInstallPathBufferSize)
            return builtIn;
        dir = ApplyDirectoryRule(UnquoteRegisteredPath(CString(text)));
    } else {
        // Read wide, as Browse reads its folder: the narrow call would give
        // question marks for letters outside the code page.
        std::string shortDir;
        if (!DirectoryByShortNames(value, shortDir) || shortDir.size() >= kInstallPathBufferSize)
            return builtIn;
        dir = CString(shortDir);
    }
    return dir;
}
