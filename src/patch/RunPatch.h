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

// Runs the step `stepName` on `engineDir` (no trailing backslash). Returns 1
// when the engine reported success, 0 otherwise. A command line that would not
// fit its buffer, or an unbound engine, makes no engine call and gives 0.
int RunPatch(const char *engineDir, const char *stepName);
