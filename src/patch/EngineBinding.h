// Binds the patch engine by full path, never through the DLL search path;
// what it imports comes from the system folder (LoadEngineLibrary).
#pragma once

enum EngineBindResult {
    kEngineBound = 0,
    kEngineMissing = 1,     // the library could not be loaded
    kEngineNoEntry = 2,     // it has no export with ordinal 1
};

// Loads the engine from `dllPath`, a full path, and stores its entry in
// g_pfnPatchEngine, its failure account (if it has one) in
// g_pfnPatchLastFailure, its run (ordinals 3 and 4, if it has them) in
// g_pfnPatchRun and g_pfnPatchRunReport, and the hash of the patch file of
// its next call (ordinal 5, if it has it) in g_pfnPatchExpect, and what its
// last step changed (ordinal 6, if it has it) in g_pfnPatchLastChange. The updater binds PATCHW32.dll of
// its own folder once the release seal vouches for it (BindSealedEngine).
EngineBindResult BindPatchEngineFrom(const wchar_t *dllPath);
