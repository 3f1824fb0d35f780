// The few native calls the file tree needs that Win32 has no equivalent for:
// opening and renaming relative to a directory handle, so that what was
// checked is what is acted on, whatever becomes of the names meanwhile.
#pragma once

#include <windows.h>

#include <string>

// NTSTATUS results (0 is success); `file` is set on success only.
long OpenRelative(HANDLE dir, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, HANDLE &file);

// The name of the entry of `dir` that the system takes `name` for, letter
// case ignored as it ignores it; STATUS_NO_SUCH_FILE when there is none.
// `name` holds no wildcard (IsSafeEntryPath refuses them).
long NameInDirectory(HANDLE dir, const std::wstring &name, std::wstring &found);

// Gives the open `file` the name `name` in `dir`.
long RenameRelative(HANDLE file, HANDLE dir, const std::wstring &name, bool replace);

// The full name the system keeps for an open handle, volume included
// (\Device\HarddiskVolume2\..., under Wine \??\Z:\...). Not
// GetFinalPathNameByHandle, which Wine 8 fails past MAX_PATH.
bool FinalPath(HANDLE h, std::wstring &path);
