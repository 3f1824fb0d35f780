// A path inside a file tree taken apart: the directories on the way and the
// final name, each a plain component.
#pragma once

#include <string>
#include <vector>

struct TreePath {
    std::vector<std::string> dirs;  // from the root down; empty for an entry of the root
    std::string name;
};

// False for an empty path or component, ".", "..", a backslash or a NUL:
// whatever could make the tree act outside its root on some platform.
bool SplitTreePath(const std::string &path, TreePath &parts);

// The directories from the root down to the directory `path` itself, its
// last ("" the root: none); false where SplitTreePath is.
bool SplitDirectoryPath(const std::string &path, std::vector<std::string> &dirs);

// The directories of `parts` joined with '/' ("" for the root).
std::string ParentKey(const TreePath &parts);
