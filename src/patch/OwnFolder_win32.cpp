/*
 * Finds the program file's folder from its module path and can make it the current directory.
 */
#include <windows.h>

#include "OwnFolder.h"

std::wstring OwnFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        // A result equal to the buffer size means the path was cut, so the buffer doubles and the
        // call repeats.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool MakeOwnFolderCurrent()
{
    std::wstring dir = OwnFolder();
    return !dir.empty() && SetCurrentDirectoryW(dir.c_str()) != 0;
}
