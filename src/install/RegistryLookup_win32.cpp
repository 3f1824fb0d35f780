#include <windows.h>

#include <string.h>

#include "InstallLocation.h"

CString GetDefaultInstallDir()
{
    char path[kInstallPathBufferSize] = {};
    strcpy(path, kDefaultProgramPath);
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        LONG size = sizeof path;
        // A value too long for the buffer would leave a cut path in it, which
        // names another directory: keep the built-in default then.
        if (RegQueryValueA(key, nullptr, path, &size) == ERROR_MORE_DATA) {
            memset(path, 0, sizeof path);
            strcpy(path, kDefaultProgramPath);
        }
        RegCloseKey(key);
    }
    return ApplyDirectoryRule(UnquoteRegisteredPath(TakePathBuffer(path)));
}
