#include "RunPatch.h"

#include <algorithm>
#include <string>

#include "EngineOptions.h"
#include "ReleaseSeal.h"

int g_bAbortPatch = 0;
PatchCallbackFn g_pfnPatchCallback = nullptr;
PatchEngineEntryFn g_pfnPatchEngine = nullptr;
PatchEngineLastFailureFn g_pfnPatchLastFailure = nullptr;
PatchEngineRunFn g_pfnPatchRun = nullptr;
PatchEngineRunReportFn g_pfnPatchRunReport = nullptr;
PatchEngineExpectFn g_pfnPatchExpect = nullptr;
PatchEngineLastChangeFn g_pfnPatchLastChange = nullptr;

int RunPatch(const char *engineDir, const char *stepName, StepReport *reportOut)
{
    StepReport unused;
    StepReport &report = reportOut != nullptr ? *reportOut : unused;
    report = StepReport();
    char command[kEngineCommandSize];
    if (!BuildEngineCommandLine(command, engineDir, stepName, EngineOptions))
        return 0;
    if (g_pfnPatchEngine == nullptr)
        return 0;
    g_bAbortPatch = 0;
    // The file the command line names, as the seal lists it; the update
    // checked every such file before the chain began.
    const std::string patchFile = PatchFileOf(stepName);
    Digest sealed;
    report.called = true;
    if (g_pfnPatchExpect != nullptr && g_releaseSeal.SealedHash(patchFile, sealed)) {
        // The step does not run unless the engine holds the hash.
        report.result = g_pfnPatchExpect(patchFile.c_str(), sealed.data());
        if (report.result != 0)
            return 0;
    }
    report.result = g_pfnPatchEngine(command, g_pfnPatchCallback, 1);
    // Nothing else runs between the two calls, so the account is this step's.
    report.cancelled = g_bAbortPatch != 0;
    if (report.result != 0 && g_pfnPatchLastFailure != nullptr) {
        report.causeKnown = true;
        report.cause = g_pfnPatchLastFailure(report.file, kStepFileSize);
        report.file[kStepFileSize - 1] = '\0';
    }
    if (report.result == 0 && g_pfnPatchLastChange != nullptr)
        report.changed = std::max(-1, g_pfnPatchLastChange());
    return report.result == 0 ? 1 : 0;
}
