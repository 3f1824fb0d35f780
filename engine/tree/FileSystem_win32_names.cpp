// The tree's names as the system takes them: UTF-16, and a full path in the
// form that reaches past MAX_PATH.
#include <windows.h>

#include "FileTree_win32.h"

namespace win32tree {

// Malformed UTF-8 is refused, not replaced, so two different byte strings cannot become one name.
// An empty string succeeds and gives an empty name.
bool Wide(const std::string &utf8, std::wstring &wide)
{
    wide.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > 0x7FFFFFFF)
        return false;
    // The length is passed, so the count has no terminator in it; the second call must fill
    // exactly that many.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                               n) == n;
}

// Unlike Wide, refuses an empty name; an unpaired surrogate fails too, which Spelling reports as
// kPatchUnsafePath.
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

bool LongPath(const std::string &utf8, std::wstring &path)
{
    std::wstring given;
    if (!Wide(utf8, given) || given.empty())
        return false;
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::wstring full(n, L'\0');
    // The first call counts the terminator, this one does not: C:\a gives 5, then 4. A result of n
    // or more did not fit.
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

}  // namespace win32tree
