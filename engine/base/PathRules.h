// Which entry paths a patch may name: relative paths that stay inside the
// target directory on every file system the updater runs on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest entry path, in bytes.
constexpr size_t kMaxPathBytes = 1024;

bool IsSafeEntryPath(const std::string &path);

// One of the engine's own temporary, kept or journal names, in any letter
// case: never a patch target.
bool IsEngineName(const std::string &name);

// Folded as Windows folds names (FoldName), with '/' below every other byte
// a safe path may hold: sorted by it, the paths under a folder come right
// after it, so that any two paths that clash are neighbours.
std::string PathSortKey(const std::string &path);

// Where the `n`th '/' (from 0) of `path` stands; folding keeps the slashes,
// in their order, though not always at the same byte.
size_t NthSlash(const std::string &path, size_t n);

// How two paths clash: one name in two letter cases, a file where the other
// needs a folder ("a" and "A/b"), or one folder in two letter cases ("a/x"
// and "A/y"), each one file or folder where Windows ignores letter case.
enum class PathClash { kNone, kOneName, kFileAsFolder, kOneFolder };
// In words, for the reader's and the builder's errors.
const char *PathClashText(PathClash clash);

// How `later` clashes with `earlier`, the path before it in that order
// (with their keys). `common` is the length of the keys' common start.
PathClash NeighbourClash(const std::string &earlier, const std::string &earlierKey, const std::string &later,
                         const std::string &laterKey, size_t &common);

// Looks among `paths`, each safe, for two that clash: their indices (first <
// second) and how, kNone when none do.
PathClash FindPathClash(const std::vector<std::string> &paths, size_t &first, size_t &second);
