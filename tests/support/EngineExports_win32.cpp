/*
 * Finds the engine beside the running program and binds its exports by number. A missing export
 * does not make loading fail: its pointer is null, and the caller has to test it before use.
 */
#include "EngineExports.h"

#include <windows.h>

#include "DllSearch.h"

namespace {

template <class Fn>
Fn Ordinal(HMODULE dll, int ordinal)
{
    // MAKEINTRESOURCEA passes the number in place of a name pointer, which GetProcAddress takes as
    // an ordinal.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

}  // namespace

std::wstring EngineBesideProgram()
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A result of MAX_PATH means that the path was cut off.
    if (n == 0 || n == MAX_PATH)
        return std::wstring();
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"PATCHW32.dll";
}

bool LoadEngine(const std::wstring &dll, EngineExports &exports)
{
    HMODULE engine = LoadEngineLibrary(dll.c_str());
    if (engine == nullptr)
        return false;
    exports.entry = Ordinal<PatchEngineEntryFn>(engine, PATCH_ENGINE_ORDINAL);
    exports.lastFailure = Ordinal<PatchEngineLastFailureFn>(engine, PATCH_ENGINE_FAILURE_ORDINAL);
    exports.run = Ordinal<PatchEngineRunFn>(engine, PATCH_ENGINE_RUN_ORDINAL);
    exports.runReport = Ordinal<PatchEngineRunReportFn>(engine, PATCH_ENGINE_RUN_REPORT_ORDINAL);
    return true;
}
