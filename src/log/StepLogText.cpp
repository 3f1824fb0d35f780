// The log's lines of the chain: each row with its result and what it
// changed, or why it did not run, and how the chain ended.
#include "UpdateLogText.h"

#include "FailureText.h"
#include "LogWords.h"
#include "patch_result.h"

namespace {

// Causes whose words name "a file" when the engine does not say which.
bool NamesAFile(int cause)
{
    return cause == kPatchFileInUse || cause == kPatchAccessDenied || cause == kPatchLeftoverInTheWay ||
           cause == kPatchIoError;
}

}  // namespace

std::string LogStepsIntro()
{
    return std::string("Steps, a line for every row of the chain: the engine's result and what the step changed, or "
                       "why it was") +
           kEol + "not run (\"changed nothing\" is normal for a release the installation has passed and for the "
                  "other edition's steps):" +
           kEol;
}

std::string StepCause(const ChainStep &step, int cause, const std::string &file)
{
    switch (cause) {
    case kPatchDoesNotApply: {
        std::string releases = "Release " + std::to_string(step.fromRelease) + " nor Release " +
                               std::to_string(step.toRelease);
        std::string edition = step.edition ? std::string(" of the ") + step.edition + " edition" : "";
        return (file.empty() ? std::string("its files are") : file + " is") + " neither " + releases + edition;
    }
    case kPatchFileInUse: return (file.empty() ? std::string("a file") : file) + " is in use by another program";
    case kPatchDiskFull: return file.empty() ? "the disk is full" : "the disk is full (writing " + file + ")";
    case kPatchCancelled: return "cancelled";
    case kPatchAccessDenied: return "access to " + (file.empty() ? std::string("a file") : file) + " was denied";
    case kPatchLeftoverInTheWay:
        return (file.empty() ? std::string("a file") : file) +
               " is in the way: a leftover at one of the update engine's own names";
    case kPatchBadJournal: return "the journal of an earlier step is damaged; nothing was changed";
    case kPatchCleanupPending: return "the step was made, but its clean-up could not finish; the next run finishes it";
    case kPatchIoError: return (file.empty() ? std::string("a file") : file) + " could not be read or written";
    case kPatchFileUnreadable:
        if (file.empty())
            return std::string("the patch file ") + step.name + ".rtp is missing from the update folder or cannot be read";
        return file + " cannot be read";
    case kPatchChangedAfterCheck:
        return std::string("the patch file ") + step.name +
               ".rtp changed after the update checked it against the release seal; the step used none of it";
    default: return file.empty() ? std::string(PatchResultText(cause)) : file + ": " + PatchResultText(cause);
    }
}

namespace {

// The release the chain ends at, the one its users know as Release 8.
int ChainRelease8() { return kChainSteps[kChainRows - 1].toRelease; }

// Why a step that does not apply had nothing to change, by what the
// installation was before the update: the other edition's step, or one of a
// release it had passed. Empty when that does not tell.
std::string NothingToChange(const ChainStep &step, const StartingPoint *start)
{
    const char *edition = start != nullptr ? StartEdition(*start) : nullptr;
    if (edition == nullptr)
        return std::string();
    if (step.edition != nullptr && std::string(step.edition) != edition)
        return std::string("it is for the ") + step.edition + " edition, and the installation is of the " + edition +
               " edition";
    // At the step's own release its files are new: there it did not apply
    // because a file is of another version.
    if (start->release <= step.toRelease)
        return std::string();
    const int r8 = ChainRelease8();
    return "it takes " + ReleaseName(step.fromRelease, r8, "") + " to " + ReleaseName(step.toRelease, r8, "") +
           ", and the installation was " +
           (start->exact ? ReleaseName(start->release, r8, "") + " already"
                         : "found closest to " + ReleaseName(start->release, r8, ""));
}

// Whether what the installation was before the update can tell a step that
// does not apply from one that has nothing to do.
bool StartTells(const StartingPoint *start)
{
    return start != nullptr && StartEdition(*start) != nullptr && start->release != 0;
}

}  // namespace

std::string LogStep(const ChainStep &step, const StepReport &report, const StartingPoint *start)
{
    std::string patch = std::string(step.name) + ".rtp";
    std::string s = Format("  Row %2d  %-11s ", step.row, patch.c_str());
    if (!report.called)
        return s + "not run: the directory is too long for the engine's command line" + kEol;
    s += "result " + std::to_string(report.result);
    if (report.result == kPatchOk) {
        if (report.changed < 0)
            return s + ": success (this engine does not tell whether it changed any file)" + kEol;
        if (report.changed == 0)
            return s + ", changed nothing: its files were already as " +
                   ReleaseName(step.toRelease, ChainRelease8(), "") + " has them" + kEol;
        return s + ", changed " + std::to_string(report.changed) + (report.changed == 1 ? " file" : " files") + kEol;
    }
    int cause = report.causeKnown && report.cause != 0 ? report.cause : report.result;
    if (report.result == kPatchDoesNotApply && !report.cancelled) {
        std::string nothing = NothingToChange(step, start);
        if (!nothing.empty())
            return s + ", changed nothing: " + nothing + kEol;
        if (StartTells(start))
            s += std::string(", FAILED: ") + PatchResultText(report.result);
        else
            s += std::string(": ") + PatchResultText(report.result) +
                 " (whether the installation had passed it is not known)";
    } else {
        s += report.cancelled ? ", stopped by the user: " : ", FAILED: ";
        s += PatchResultText(report.result);
    }
    s += kEol;
    std::string file = report.causeKnown ? report.file : "";
    std::string why = StepCause(step, cause, file);
    if (!report.causeKnown && NamesAFile(cause))
        why += " (this engine does not tell which)";
    // A cause with nothing to add to the result's own words is not repeated.
    if (why == PatchResultText(report.result) || (report.cancelled && cause == kPatchCancelled))
        return s;
    return s + kIndent + why + kEol;
}

std::string LogNotRun(const ChainStep &step, const RowNotRun &why)
{
    std::string s = Format("  Row %2d  %-11s not run: ", step.row, (std::string(step.name) + ".rtp").c_str());
    const int by = why.decidedBy->row;
    switch (why.why) {
    case RowNotRunWhy::kTwinSucceeded:
        s += Format("row %d succeeded, so its %s twin is not needed", by, step.edition ? step.edition : "other");
        break;
    case RowNotRunWhy::kLeadFailed:
        s += Format("row %d ", by) +
             (why.result == kPatchDoesNotApply ? std::string("did not apply")
                                               : "failed (result " + std::to_string(why.result) + ")") +
             Format(", so rows %d and %d were not run", by + 1, by + 2);
        break;
    case RowNotRunWhy::kNoRelease8: s += "neither row 17 nor row 18 succeeded"; break;
    case RowNotRunWhy::kCancelled: s += Format("the update was cancelled during row %d", by); break;
    }
    return s + kEol;
}

std::string LogStopped(const ChainStep &step)
{
    std::string s = Format("Cancelled by the user during row %d (%s.rtp): the update stopped there", step.row,
                           step.name);
    if (step.row < kChainRows)
        s += Format("; rows %d to %d were not run", step.row + 1, kChainRows);
    return s + "." + kEol;
}

std::string LogChainFailed()
{
    return std::string("Neither k78b.rtp nor k78a.rtp applied: the update to Release 8 could not be made.") + kEol +
           LogShown("Error:  Could not apply patch");
}

std::string LogChainDone() { return std::string("The steps are done; now the confirmation.") + kEol; }
