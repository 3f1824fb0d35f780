/*
 * Formats the run, takes the seal of that text and puts the text in place through the temporary
 * name, recording the seal as the open run's.
 */
#include "RunJournalFile.h"

#include "CurrentJournals.h"
#include "JournalFile.h"
#include "patch_result.h"

const char kRunName[] = ".vtpatch.run";
const char kRunEndName[] = ".vtpatch.runend";
const char kRunTemp[] = ".vtpatch.run.tmp";

int SaveRun(TreeContext &ctx, const RunJournal &run)
{
    Digest key, seal;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    const std::string text = FormatRunJournal(run, key);
    // Recovery reads with this same limit, so a longer journal must not be put in place.
    if (text.size() > kMaxRunJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the update is too large for its journal");
    if (!SealOf(text, seal))
        return ctx.Fail(kPatchInternalError, "");
    return ReplaceJournalFile(ctx, kRunTemp, kRunName, text,
                              [&] { return SetCurrentRun(ctx, JournalPhase::Open, seal); });
}
