// Which entry paths a patch may name: relative paths that stay inside the
// target directory on every file system the updater runs on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

bool IsSafeEntryPath(const std::string &path);

// Two entries clash when a file system that ignores letter case as Windows
// does (FoldName) would take them for one file, or one is a file where the other needs a folder
// ("a" and "A/b"). Looks among `paths`, each safe, for such a pair: true and
// their indices (first < second) when there is one.
bool FindPathClash(const std::vector<std::string> &paths, size_t &first, size_t &second);
