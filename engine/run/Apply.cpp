/*
 * Joins step and run: both functions hand the step code a callback that settles a run left open.
 */
#include "Apply.h"

#include "Run.h"
#include "patch_result.h"

int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure, size_t *changed)
{
    // Lines about an earlier run put back here are dropped; the caller gets only the result.
    RunReport earlier;
    return ApplyStep(
        tree, patch, options, report,
        [&](StepContext &ctx) { return options.run ? kPatchOk : RecoverRun(ctx, earlier); }, failure, changed);
}

int RecoverDirectory(FileTree &tree, StepFailure *failure, RunReport *report)
{
    RunReport unused;
    return RecoverStepThen(tree, [&](StepContext &ctx) { return RecoverRun(ctx, report ? *report : unused); },
                           failure);
}
