/*
 * Splits paths at '/' into plain components, refusing the whole path at the first bad one, and
 * joins the directories back into a key.
 */
#include "TreePath.h"

#include <utility>

namespace {

bool IsPlainComponent(const std::string &c)
{
    if (c.empty() || c == "." || c == "..")
        return false;
    for (char ch : c)
        if (ch == '\\' || ch == '\0')
            return false;
    return true;
}

}  // namespace

bool SplitTreePath(const std::string &path, TreePath &parts)
{
    parts = TreePath();
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Checked before it is stored, so "a//b", "/a" and "a/" all fail on their empty component.
        // The directories before a bad one stay in `parts`, to be ignored on false.
        if (!IsPlainComponent(component))
            return false;
        if (slash == std::string::npos) {
            parts.name = component;
            return true;
        }
        parts.dirs.push_back(component);
        start = slash + 1;
    }
}

bool SplitDirectoryPath(const std::string &path, std::vector<std::string> &dirs)
{
    dirs.clear();
    // The root is the one empty path accepted, as SplitTreePath would refuse it.
    if (path.empty())
        return true;
    TreePath parts;
    if (!SplitTreePath(path, parts))
        return false;
    dirs = std::move(parts.dirs);
    dirs.push_back(parts.name);
    return true;
}

std::string ParentKey(const TreePath &parts)
{
    std::string key;
    for (const std::string &d : parts.dirs) {
        if (!key.empty())
            key += '/';
        key += d;
    }
    return key;
}
