#include <windows.h>

#include <string>

#include "EngineBinding.h"
#include "RunPatch.h"

namespace {

std::wstring OwnDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

void RestrictLibrarySearch()
{
    SetDllDirectoryW(L"");
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault != nullptr)
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

EngineBindResult BindPatchEngineFrom(const wchar_t *dllPath)
{
    HMODULE module = LoadLibraryExW(dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        return kEngineMissing;
    FARPROC entry = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_ORDINAL));
    if (entry == nullptr) {
        FreeLibrary(module);
        return kEngineNoEntry;
    }
    g_pfnPatchEngine = reinterpret_cast<PatchEngineEntryFn>(reinterpret_cast<void *>(entry));
    return kEngineBound;
}

EngineBindResult BindPatchEngine()
{
    std::wstring dir = OwnDirectory();
    if (dir.empty())
        return kEngineMissing;
    return BindPatchEngineFrom((dir + L"" PATCH_ENGINE_DLL_NAME).c_str());
}
