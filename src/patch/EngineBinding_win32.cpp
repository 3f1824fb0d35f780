#include <windows.h>

#include <string>

#include "DllSearch.h"
#include "EngineBinding.h"
#include "RunPatch.h"

EngineBindResult BindPatchEngineFrom(const wchar_t *dllPath)
{
    HMODULE module = LoadEngineLibrary(dllPath);
    if (module == nullptr)
        return kEngineMissing;
    FARPROC entry = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_ORDINAL));
    if (entry == nullptr) {
        FreeLibrary(module);
        return kEngineNoEntry;
    }
    g_pfnPatchEngine = reinterpret_cast<PatchEngineEntryFn>(reinterpret_cast<void *>(entry));
    // An engine without it still updates; the log then names no files.
    FARPROC failure = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_FAILURE_ORDINAL));
    g_pfnPatchLastFailure = reinterpret_cast<PatchEngineLastFailureFn>(reinterpret_cast<void *>(failure));
    // Without ordinal 3 the update runs the old way, each step kept as it
    // ends; without ordinal 4 a run tells nothing of what it put back.
    FARPROC run = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_RUN_ORDINAL));
    g_pfnPatchRun = reinterpret_cast<PatchEngineRunFn>(reinterpret_cast<void *>(run));
    FARPROC report = run ? GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_RUN_REPORT_ORDINAL)) : nullptr;
    g_pfnPatchRunReport = reinterpret_cast<PatchEngineRunReportFn>(reinterpret_cast<void *>(report));
    // Without ordinal 5 the engine checks each patch against its own
    // checksum alone.
    FARPROC expect = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_EXPECT_ORDINAL));
    g_pfnPatchExpect = reinterpret_cast<PatchEngineExpectFn>(reinterpret_cast<void *>(expect));
    // Without ordinal 6 the log cannot tell a step that changed nothing.
    FARPROC change = GetProcAddress(module, MAKEINTRESOURCEA(PATCH_ENGINE_LAST_CHANGE_ORDINAL));
    g_pfnPatchLastChange = reinterpret_cast<PatchEngineLastChangeFn>(reinterpret_cast<void *>(change));
    return kEngineBound;
}
