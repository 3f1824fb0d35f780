/*
 * Applies a patch held in memory to a file tree: one the caller has already opened, or the native
 * tree that the second form opens at a directory before handing on to the first.
 */
#include "Steps.h"

int ApplyBytes(FileTree &tree, const std::string &, const std::vector<uint8_t> &patch,
               const StepReporter &report, bool backup, StepFailure *failure)
{
    MemorySource src(patch.data(), patch.size());
    ApplyOptions options;
    options.backup = backup;
    return ApplyPatch(tree, src, options, report, failure);
}

int ApplyBytes(const std::string &dir, const std::vector<uint8_t> &patch, const StepReporter &report, bool backup,
               StepFailure *failure)
{
    std::unique_ptr<FileTree> tree;
    // A non-zero result ends the call here, with `failure` not filled in.
    if (int r = OpenNativeTree(dir, tree))
        return r;
    return ApplyBytes(*tree, dir, patch, report, backup, failure);
}
