// dll_apply PATCH DIR [/b]: applies PATCH to DIR through the real
// PATCHW32.dll beside this program, bound by ordinal as the updater binds it,
// and prints "RESULT CAUSE PATH" (cause and file from export ordinal 2).
#include <windows.h>

#include <cstdio>
#include <string>

#include "patchw32.h"

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return 2;
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n == MAX_PATH)
        return 2;
    std::wstring dll(self, n);
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"PATCHW32.dll";
    HMODULE engine = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (engine == nullptr)
        return 3;
    auto entry = reinterpret_cast<PatchEngineEntryFn>(
        reinterpret_cast<void *>(GetProcAddress(engine, MAKEINTRESOURCEA(PATCH_ENGINE_ORDINAL))));
    auto why = reinterpret_cast<PatchEngineLastFailureFn>(
        reinterpret_cast<void *>(GetProcAddress(engine, MAKEINTRESOURCEA(PATCH_ENGINE_FAILURE_ORDINAL))));
    if (entry == nullptr || why == nullptr)
        return 3;
    std::string line = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\" " + (argc == 4 ? argv[3] : "/nob");
    int result = entry(line.c_str(), nullptr, 1);
    char path[1024];
    int cause = why(path, sizeof path);
    std::printf("%d %d %s\n", result, cause, path);
    return 0;
}
