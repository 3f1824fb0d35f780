// One engine call for one step of the chain.
#pragma once

#include "patchw32.h"

// The cancel request of the running step: set by the progress window's cancel
// command, cleared by the update action and before every engine call.
extern int g_bAbortPatch;

// The callback handed to the engine; start-up stores PatchCallback here.
extern PatchCallbackFn g_pfnPatchCallback;

// The bound engine entry; null until the engine is bound.
extern PatchEngineEntryFn g_pfnPatchEngine;

// The engine's account of a failed call (its export ordinal 2); null when the
// bound engine has none, which only costs the log its file names.
extern PatchEngineLastFailureFn g_pfnPatchLastFailure;

// The engine's run of a whole update (its export ordinals 3 and 4); null
// when the bound engine has none: each step then stays as it ends.
extern PatchEngineRunFn g_pfnPatchRun;
extern PatchEngineRunReportFn g_pfnPatchRunReport;

// Hands the engine the SHA-256 the release seal lists for the patch file of
// the call that follows (its export ordinal 5); null when the bound engine
// has none: it then checks the file against its own checksum alone.
extern PatchEngineExpectFn g_pfnPatchExpect;

// How many files the engine's last step changed (its export ordinal 6); null
// when the bound engine has none: the log then cannot tell a step that
// changed nothing from one that changed files.
extern PatchEngineLastChangeFn g_pfnPatchLastChange;

enum { kStepFileSize = 260 };

// What one engine call did, for the log.
struct StepReport {
    bool called = false;      // false: no engine, or the command line did not fit
    int result = 0;           // the engine's own result, 0 for success
    bool causeKnown = false;  // the engine told why (ordinal 2)
    int cause = 0;            // a result code; 0 when nothing more is known
    char file[kStepFileSize] = "";  // relative to the installation; empty when no single file
    bool cancelled = false;   // the user cancelled while the step ran
    int changed = -1;         // after a success, the files it changed (ordinal 6); -1 when not known
};

// Runs the step `stepName` on `engineDir` (no trailing backslash). Returns 1
// when the engine reported success, 0 otherwise. A command line that would not
// fit its buffer, or an unbound engine, makes no engine call and gives 0.
// `report`, when given, tells what happened. The engine is first handed the
// SHA-256 that g_releaseSeal lists for the step's patch file, which the
// update checked it against: it reads that file's bytes or none. Should it
// not take the hash, the step is not run, and `report` has its result.
int RunPatch(const char *engineDir, const char *stepName, StepReport *report = nullptr);
