// The checks made before an update: the program file, the room for the
// backup, and whether Vantrell is running.
#pragma once

#include "CString.h"

// 1 when `path` names an existing entry that is not a directory.
int IsRegularFile(const CString &path);

// Free space of the drive named by the first three characters of
// `installDir`, in whole MiB, or -1 when the drive cannot be queried.
long long GetFreeDiskMB(const CString &installDir);

// Appends a missing backslash to `installDir`, then checks it, showing the
// message of the first check that fails. Returns 1 when all checks pass.
int CheckInstallationOf(CString &installDir, int bBackup, int nBackupSpaceMB);

// Platform queries, kept small so that the rules above stay portable.
bool QueryFreeDiskBytes(const char *root, unsigned long long &bytes);
bool IsVantrellRunning();
