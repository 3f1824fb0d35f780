/*
 * Finds the last real backslash by stepping through whole characters, and converts UTF-8 to the
 * system code page by way of UTF-16, giving an empty string when a conversion fails.
 */
#include <windows.h>

#include "MbcsText.h"

int FindLastBackslash(const char *text)
{
    int last = -1;
    // A plain byte search would also hit trail bytes of value 0x5C, which occur in code page 932.
    for (const char *p = text; *p != '\0'; p = CharNextExA(CP_ACP, p, 0)) {
        if (*p == '\\')
            last = static_cast<int>(p - text);
    }
    return last;
}

std::string Utf8ToSystemText(const std::string &utf8)
{
    if (utf8.empty())
        return std::string();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0)
        return std::string();
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}
