#include "DllSearch.h"

bool RestrictLibrarySearch()
{
    // Looked up, not imported: without KB2533623 a Windows 7 would refuse to
    // start the program at all instead of telling the user.
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    return setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadEngineLibrary(const wchar_t *fullPath)
{
    // Not LOAD_WITH_ALTERED_SEARCH_PATH: that looks for the engine's imports
    // in its own folder first, where bcrypt.dll, which no Windows keeps among
    // its known DLLs, could be planted beside it.
    return LoadLibraryExW(fullPath, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
