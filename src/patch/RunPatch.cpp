#include "RunPatch.h"

#include "EngineOptions.h"

int g_bAbortPatch = 0;
PatchCallbackFn g_pfnPatchCallback = nullptr;
PatchEngineEntryFn g_pfnPatchEngine = nullptr;

int RunPatch(const char *engineDir, const char *stepName)
{
    char command[kEngineCommandSize];
    if (!BuildEngineCommandLine(command, engineDir, stepName, EngineOptions))
        return 0;
    if (g_pfnPatchEngine == nullptr)
        return 0;
    g_bAbortPatch = 0;
    return g_pfnPatchEngine(command, g_pfnPatchCallback, 1) == 0 ? 1 : 0;
}
