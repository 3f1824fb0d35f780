// The system calls of the native tree that take more than one step.
#pragma once

#include <dirent.h>

#include <vector>

// fsync of each of `fds` on several threads at once; `results` (as many)
// takes each one's PatchResult.
void FsyncAll(const std::vector<int> &fds, std::vector<int> &results);

// Renames `from` in `fromDir` to `to` in `toDir`, failing when anything is
// at `to`.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to);

// A listing of the directory held as `dir`, read through a descriptor of
// its own, so that the held one is left as it is; the caller closes it.
int OpenListing(int dir, DIR *&listing);

// Whether the directory held as `dir` lists a name ending in '~'.
int ListsTilde(int dir, bool &found);
