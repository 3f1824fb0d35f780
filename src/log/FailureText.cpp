/*
 * Turns the outcome of an update into words for the user: what happened, and what to do about it.
 * FindStopCause picks the step report that explains the stop, ConfirmationCause the first finding
 * of the check after the steps; both give a StopCause. DescribeFailure puts that into words and
 * hands a finding of the check to ConfirmationWords. Nothing is kept between calls.
 */
#include "FailureText.h"

#include "MbcsText.h"
#include "PathRules.h"
#include "patch_result.h"

namespace {

const char kAgain[] = "then click Update again.";
const char kUnpackAgain[] =
    "Unpack the update again, into a new folder, and start VantrellPatch.exe from there.";
const char kAskForHelp[] = "Click Update again; if this comes back, send VantrellPatch.log when you ask for help.";
const char kReinstall[] = "Reinstall Vantrell (or put back that file from your own copy), then run this update again.";

// "The disk is full.  Windows says: ..." when the system's words are known.
std::string WithSystemWords(const std::string &what, const StopCause &c)
{
    // `what` has to be a whole sentence with its full stop; the one after the system's words is
    // added here.
    return c.systemError.empty() ? what : what + "  Windows says: " + c.systemError + ".";
}

FailureWords ConfirmationWords(const std::string &installDir, const StopCause &c)
{
    const std::string f = FullPath(installDir, c.file, "A file of Vantrell");
    std::string more;
    // The count includes the file already named: 2 gives "1 other file is not as Release 8 has it
    // either", 3 gives "2 other files are" with "them", and 1 adds nothing.
    if (c.findings > 1)
        more = "  " + std::to_string(c.findings - 1) + (c.findings == 2 ? " other file is" : " other files are") +
               " not as Release 8 has " + (c.findings == 2 ? "it" : "them") + " either; the report lists " +
               (c.findings == 2 ? "it." : "them.");
    switch (c.finding) {
    case FindingKind::kUnreadable:
        return {"After the steps, " + f + " could not be read to check it: another program may have it open." + more,
                std::string("Close the program that uses it, ") + kAgain};
    case FindingKind::kMissing:
        return {"After the steps, " + f + " is missing." + more, kReinstall};
    case FindingKind::kNotAFile:
        return {"After the steps, a folder stands where Release 8 has the file " + f + "." + more,
                "Move that folder out of the Vantrell directory, then run this update again."};
    case FindingKind::kStillThere:
        return {"After the steps, " + f + " is still there, though Release 8 no longer has it." + more,
                std::string("If a program has it open, close that program, ") + kAgain};
    // The words below the switch also serve a kind that has no case here.
    case FindingKind::kOtherVersion: break;
    }
    return {"After the steps, " + f + " is not the file of Release 8: it was changed by hand or by another program." +
                more,
            kReinstall};
}

}  // namespace

// Goes by the manifest's file name, not by the index, which only selects the entry in `editions`.
// Null when no edition is chosen, the index is past the list or the name is not in the table;
// FindStopCause then lets the steps of every edition count. The text is a literal that the caller
// must not free.
const char *StartEdition(const StartingPoint &start)
{
    // In the order of kReleaseManifestNames.
    static const char *const kRowEditions[] = {"base", "Pro"};
    constexpr size_t kCount = sizeof kRowEditions / sizeof kRowEditions[0];
    // Rows are matched by position, so a manifest name added without its edition here stops the
    // build.
    static_assert(kCount == sizeof kReleaseManifestNames / sizeof kReleaseManifestNames[0], "one for each");
    if (start.edition < 0 || static_cast<size_t>(start.edition) >= start.editions.size())
        return nullptr;
    const std::string &file = start.editions[static_cast<size_t>(start.edition)].manifestFile;
    for (size_t i = 0; i < kCount; ++i)
        if (file == kReleaseManifestNames[i])
            return kRowEditions[i];
    return nullptr;
}

bool BlamesTheFolder(const StopCause &c)
{
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0: the whole text is then
    // taken as the name.
    return c.file.empty() || IsEngineName(c.file.substr(c.file.find_last_of('\\') + 1));
}

std::string FullPath(const std::string &installDir, const std::string &file, const char *fallback)
{
    // No separator is added, so `installDir` has to end with its backslash: "C:\V\" and "a.dll"
    // give "C:\V\a.dll", but "C:\V" would give "C:\Va.dll".
    return file.empty() ? std::string(fallback) : installDir + file;
}

FailureWords DescribeFailure(const std::string &installDir, const StopCause &c, bool backup)
{
    // This comes before the switch because a finding is told by its kind; `cause` is not looked at
    // then.
    if (c.confirmation)
        return ConfirmationWords(installDir, c);
    const std::string patch = c.step ? std::string(c.step->name) + ".rtp" : std::string("of this update");
    const std::string f = FullPath(installDir, c.file, "A file of Vantrell");
    switch (c.cause) {
    case kPatchFileInUse:
        return {f + " is in use by another program.", std::string("Close that program, ") + kAgain};
    case kPatchDoesNotApply: {
        // A step from 7 to 8 adds " (neither Release 7 nor Release 8)"; without a step the
        // sentence runs straight on to the colon.
        std::string releases;
        if (c.step)
            releases = " (neither Release " + std::to_string(c.step->fromRelease) + " nor Release " +
                       std::to_string(c.step->toRelease) + ")";
        return {f + " is not a version of Vantrell that this update knows" + releases +
                    ": it was changed by hand or by another program.",
                kReinstall};
    }
    case kPatchAccessDenied: {
        // One answer decides both the target and the start of the advice, so that the two speak of
        // the same thing.
        const bool folder = BlamesTheFolder(c);
        const std::string target = folder ? "the Vantrell directory " + installDir : f;
        return {WithSystemWords("Windows denied the update access to " + target + ".", c),
                std::string(folder ? "The folder" : "The file or its folder") +
                    " may be read-only, or a program or a policy may block writing there.  Clear \"Read-only\" in "
                    "its Properties, or start VantrellPatch.exe as administrator (right-click it, then \"Run as "
                    "administrator\"), " +
                    kAgain};
    }
    case kPatchDiskFull:
        return {WithSystemWords("The disk of " + installDir + " is full.", c),
                std::string("Free some space on it") + (backup ? ", or clear the Backup option, " : ", ") + kAgain};
    case kPatchLeftoverInTheWay:
        // The last name a backup can take stands for all of them being taken. The comparison is
        // exact: any other text, even with a path before it, gets the words for a single leftover.
        if (c.file == "backup (99)")
            return {"The Vantrell directory " + installDir +
                        " has a folder at every name the backup can take, from \"backup\" to \"backup (99)\".",
                    "Move the backup folders you no longer need out of it, or clear the Backup option, then click "
                    "Update again."};
        return {f + " is in the way: it has one of the names the update keeps for its own files, and no update of "
                    "this computer left it there.",
                "Move it out of the Vantrell directory, then click Update again."};
    case kPatchIoError:
        return {WithSystemWords(f + " could not be read or written.", c),
                "Check the disk for errors (in its Properties, Tools, Check), then click Update again."};
    case kPatchVerifyFailed:
        return {f + " did not read back as the update wrote it: the disk may be failing.",
                "Check the disk for errors (in its Properties, Tools, Check), then click Update again."};
    case kPatchLinkInPath:
        return {f + " is reached through a link or junction, and the update changes no file through one.",
                "Install Vantrell in a folder without links, then run this update again."};
    case kPatchCancelled: return {"You stopped the update.", "Click Update again when you want to update Vantrell."};
    case kPatchChangedAfterCheck:
        return {"The update file " + patch + " changed while the update was using it.", kUnpackAgain};
    case kPatchFileUnreadable:
        // With no file named it is the patch file that could not be read, and a fresh copy helps;
        // a named file calls for closing the program that holds it.
        if (c.file.empty())
            return {"The update file " + patch + " is missing or cannot be read.", kUnpackAgain};
        return {f + " cannot be read.", std::string("If a program has it open, close that program, ") + kAgain};
    // These differ in what is wrong with the patch file, but the remedy is the same: a freshly
    // unpacked copy.
    case kPatchNotAPatch:
    case kPatchBadVersion:
    case kPatchTruncated:
    case kPatchCorrupt:
    case kPatchTooLarge:
    case kPatchUnsafePath:
    case kPatchDuplicatePath:
    case kPatchBadDelta: return {"The update file " + patch + " is damaged.", kUnpackAgain};
    case kPatchOutOfMemory: return {"The computer ran out of memory.", std::string("Close other programs, ") + kAgain};
    case kPatchDirectoryBusy:
        return {"Another update of Vantrell is running on this installation.",
                "Please wait until it has finished, then click Update again."};
    case kPatchBadJournal:
    case kPatchJournalNotCurrent:
        return {"A record of an earlier update in the Vantrell directory" +
                    (c.file.empty() ? std::string() : " (" + c.file + ")") +
                    " is damaged, or was not written by the last update of this folder on this computer: the update "
                    "never acts on it.",
                "If no update of Vantrell was cut short on this computer, delete that file, then click Update "
                "again; otherwise send VantrellPatch.log when you ask for help."};
    case kPatchJournalKeyLost:
        return {"An earlier update of Vantrell was cut short, and the key that proves its records is no longer on "
                "this computer, so it cannot be put back safely.",
                "Copy your own files out of " + installDir +
                    ", uninstall Vantrell, delete that folder, reinstall Vantrell, then run this update again."};
    case kPatchKeyUnsafe:
        return {"The update cannot keep its records safe on this computer: the key it proves them with cannot be "
                "read or written.",
                "Start VantrellPatch.exe as administrator (right-click it, then \"Run as administrator\"), then "
                "click Update again."};
    case kPatchBadDirectory: return {"The Vantrell directory " + installDir + " is not there.", "Select another."};
    default: break;
    }
    // A cause without words of its own still shows its number. The file is tested again because
    // `f` would otherwise put its fallback text here.
    return {"The update stopped: " + std::string(PatchResultText(c.cause)) + " (result " + std::to_string(c.cause) + ")" +
                (c.file.empty() ? std::string() : " at " + f) + ".",
            kAskForHelp};
}

// Goes over the steps in passes, and the first hit in step order wins: a cancelled step, a needed
// step with a cause of its own, any step with one, then any needed step that failed, which is how
// a changed file gets told. With no hit a default StopCause comes back. A called step that failed
// has to carry its `step`, since `needed` is given what it points to.
StopCause FindStopCause(const std::vector<StepOutcome> &steps, const StartingPoint *start)
{
    // The result stands in when the cause is unknown or 0, so a step that failed never yields 0
    // here.
    auto causeOf = [](const StepOutcome &o) {
        return o.report.causeKnown && o.report.cause != 0 ? o.report.cause : o.report.result;
    };
    auto make = [&](const StepOutcome &o) {
        StopCause c;
        c.cause = causeOf(o);
        c.file = o.report.causeKnown ? o.report.file : "";
        c.step = o.step;
        return c;
    };
    // The user's own stop explains what follows it.
    for (const StepOutcome &o : steps)
        if (o.report.cancelled) {
            // Only the step is kept from the report: its cause is replaced and its file dropped,
            // so the words blame no file for the user's own stop.
            StopCause c = make(o);
            c.cause = kPatchCancelled;
            c.file.clear();
            return c;
        }
    // Steps of releases the installation has passed, and of the other
    // edition, do not apply by design; they may also meet a held file the
    // installation's own steps then meet too.
    const char *edition = start != nullptr ? StartEdition(*start) : nullptr;
    const int release = start != nullptr ? start->release : 0;
    // A null edition on either side matches. With release 7 the step from 6 to 7 is out, as 7 > 7
    // fails, and the one from 7 to 8 is in. Release 0 means that it is not known: then steps from
    // 7 upwards count.
    auto needed = [&](const ChainStep &s) {
        return (s.edition == nullptr || edition == nullptr || std::string(s.edition) == edition) &&
               (release != 0 ? s.toRelease > release : s.fromRelease >= 7);
    };
    // A step whose clean-up waits was made: it stopped nothing.
    auto ownCause = [&](const StepOutcome &o) {
        return o.report.called && o.report.result != 0 && causeOf(o) != kPatchDoesNotApply &&
               causeOf(o) != kPatchCleanupPending;
    };
    for (const StepOutcome &o : steps)
        if (ownCause(o) && needed(*o.step))
            return make(o);
    for (const StepOutcome &o : steps)
        if (ownCause(o))
            return make(o);
    // Only a step the installation needed tells of a changed file.
    for (const StepOutcome &o : steps)
        if (o.report.called && o.report.result != 0 && needed(*o.step))
            return make(o);
    return StopCause();
}

StopCause ConfirmationCause(const ReleaseConfirmation &c)
{
    StopCause s;
    if (c.edition < 0 || c.confirmed)
        return s;
    // An edition that is not negative has to be a valid index of `editions` here.
    const EditionCheck &e = c.editions[static_cast<size_t>(c.edition)];
    if (e.findings.empty())
        return s;
    s.confirmation = true;
    s.finding = e.findings.front().kind;
    // The whole count, with the first finding in it: ConfirmationWords takes off the 1 for the
    // file it names.
    s.findings = e.findings.size();
    s.file = ManifestPathShown(e.findings.front().path);
    return s;
}

std::string ManifestPathShown(const std::string &utf8)
{
    std::string path = Utf8ToSystemText(utf8);
    // Replacing byte by byte hits real slashes only: the second bytes of Windows double-byte code
    // pages all lie above '/'.
    for (char &ch : path)
        if (ch == '/')
            ch = '\\';
    return path;
}
