// Where the updater takes DLLs from: the system folder only. Its own folder
// (the release folder) and the current directory may be written by anyone,
// so a DLL found there is never loaded (docs/release-seal.md).
#pragma once

#include <windows.h>

// Keeps every later library search to the system folder: no DLL is looked
// for in the program's folder, the current directory or on the PATH. False
// when Windows cannot do that (Windows 7 without KB2533623): nothing may be
// loaded then.
bool RestrictLibrarySearch();

// Loads the engine from `fullPath`; the DLLs it imports, and theirs, come
// from the system folder only, never from the engine's own folder.
HMODULE LoadEngineLibrary(const wchar_t *fullPath);
