// PATCHW32.dll loaded by full path and its exports bound by ordinal, as the
// updater binds them: for the programs and tests that drive the real engine.
#pragma once

#include <string>

#include "patchw32.h"

// Null where the engine has no such export.
struct EngineExports {
    PatchEngineEntryFn entry = nullptr;              // ordinal 1
    PatchEngineLastFailureFn lastFailure = nullptr;  // ordinal 2
    PatchEngineRunFn run = nullptr;                  // ordinal 3
    PatchEngineRunReportFn runReport = nullptr;      // ordinal 4
};

// The engine in this program's folder; empty when the program's own path is
// not known (or too long).
std::wstring EngineBesideProgram();

// Loads the engine at `dll` as the updater does (LoadEngineLibrary) and binds
// its exports; false when it cannot be loaded. It stays loaded to the end of
// the process.
bool LoadEngine(const std::wstring &dll, EngineExports &exports);
