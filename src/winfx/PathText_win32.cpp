/*
 * Converts a wide path to the system code page one component at a time. SystemTextForPath copies
 * separators unchanged and tries each component through ToSystemText; where that fails it asks the
 * caller's shortName, and the answer must pass ToSystemText too. SystemShortName is the lookup
 * that asks Windows.
 */
#include <windows.h>

#include "PathText.h"

namespace {

// Exact or nothing: a best fit would name another folder.
bool ToSystemText(const std::wstring &wide, std::string &text)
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
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                        nullptr, &lossy);
    return !lossy;
}

}  // namespace

bool SystemTextForPath(const std::wstring &path, std::string &text, const ShortNameFn &shortName)
{
    text.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring component = path.substr(start, end - start);
        std::string part;
        if (!ToSystemText(component, part)) {
            std::wstring shortComponent;
            // The lookup needs the path up to and including this component: in C:\a\b the
            // component a is asked for as C:\a.
            if (!shortName(path.substr(0, end), shortComponent) || !ToSystemText(shortComponent, part))
                return false;
        }
        text += part;
        if (end == path.size())
            break;
        text += static_cast<char>(path[end]);
        start = end + 1;
    }
    return true;
}

bool SystemShortName(const std::wstring &path, std::wstring &shortName)
{
    DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return false;
    std::wstring full(n, L'\0');
    DWORD got = GetShortPathNameW(path.c_str(), &full[0], n);
    // The first call counts the terminator, the second does not: for C:\PROGRA~1 n is 12 and got
    // 11. A got of n or more means the name grew in between.
    if (got == 0 || got >= n)
        return false;
    full.resize(got);
    size_t slash = full.find_last_of(L"\\/");
    shortName = slash == std::wstring::npos ? full : full.substr(slash + 1);
    return !shortName.empty();
}
