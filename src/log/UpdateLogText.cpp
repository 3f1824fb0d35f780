#include "UpdateLogText.h"

#include <cstdarg>
#include <cstdio>

#include "MbcsText.h"
#include "patch_result.h"

namespace {

const char kEol[] = "\r\n";
const char kIndent[] = "          ";

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// A manifest path as the user's system names it.
std::string WindowsPath(const std::string &utf8)
{
    std::string path = Utf8ToSystemText(utf8);
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string Megabytes(uint64_t bytes)
{
    return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Causes whose words name "a file" when the engine does not say which.
bool NamesAFile(int cause)
{
    return cause == kPatchFileInUse || cause == kPatchAccessDenied || cause == kPatchLeftoverInTheWay ||
           cause == kPatchIoError;
}

const char *FindingText(FindingKind kind)
{
    switch (kind) {
    case FindingKind::kMissing: return "is missing";
    case FindingKind::kNotAFile: return "is not a file (a folder stands at its name)";
    case FindingKind::kOtherVersion: return "is not the version of this release";
    case FindingKind::kUnreadable: return "cannot be read";
    case FindingKind::kStillThere: return "is still there, but this release no longer has it";
    }
    return "differs";
}

}  // namespace

std::string LogHeader(const std::string &timestamp, const char *version, const std::string &installDir, int bBackup)
{
    std::string s = std::string(78, '=') + kEol;
    s += "Vantrell Patch " + std::string(version) + ", update started " + timestamp + kEol;
    s += "Directory: " + installDir + kEol;
    s += std::string("Backup: ") + (bBackup ? "yes (rows 14 to 19 copy the files they change to backup\\)" : "no") +
         kEol;
    s += std::string("Steps (result 30, does not apply, is normal for a release the installation has already") + kEol;
    s += std::string("passed and for the steps of the other edition):") + kEol;
    return s;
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
    default: return file.empty() ? std::string(PatchResultText(cause)) : file + ": " + PatchResultText(cause);
    }
}

std::string LogStep(const ChainStep &step, const StepReport &report)
{
    std::string patch = std::string(step.name) + ".rtp";
    if (!report.called)
        return Format("  Row %2d  %-11s not run: the directory is too long for the engine's command line", step.row,
                      patch.c_str()) +
               kEol;
    std::string s = Format("  Row %2d  %-11s result %d: %s", step.row, patch.c_str(), report.result,
                           PatchResultText(report.result)) +
                    kEol;
    if (report.result == 0)
        return s;
    int cause = report.causeKnown && report.cause != 0 ? report.cause : report.result;
    std::string file = report.causeKnown ? report.file : "";
    std::string why = StepCause(step, cause, file);
    if (!report.causeKnown && NamesAFile(cause))
        why += " (this engine does not tell which)";
    // A cause with nothing to add to the result's own words is not repeated.
    if (why == PatchResultText(report.result))
        return s;
    return s + kIndent + why + kEol;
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

std::string LogConfirmation(const ReleaseConfirmation &c, uint64_t milliseconds)
{
    std::string s;
    for (const EditionCheck &e : c.editions)
        if (e.readResult != kPatchOk)
            s += "Confirmation: the release file " + e.manifestFile + " of the update folder was refused: " +
                 PatchResultText(e.readResult) + kEol;
    if (c.edition < 0)
        return s + "Confirmation: NOT made: no release file could be read." + kEol;
    const EditionCheck &e = c.editions[static_cast<size_t>(c.edition)];
    std::string release = e.manifest.name + " Release " + std::to_string(e.manifest.release);
    if (c.confirmed) {
        s += "Confirmation: the installation is " + release + ", every file checked (" + e.manifestFile + ")." + kEol;
    } else {
        s += "Confirmation: the installation is NOT " + release + " (the closest, " + e.manifestFile + "); " +
             std::to_string(e.findings.size()) + " of the " + std::to_string(e.manifest.entries.size()) +
             " files it names are not as they should be:" + kEol;
        for (const Finding &f : e.findings)
            s += kIndent + WindowsPath(f.path) + " " + FindingText(f.kind) + kEol;
    }
    s += Format("%sread %u files, %s, in %llu ms", kIndent, c.filesRead, Megabytes(c.bytesRead).c_str(),
                static_cast<unsigned long long>(milliseconds)) +
         kEol;
    return s;
}

std::string LogShown(const char *message) { return std::string("Shown to the user: \"") + message + "\"" + kEol; }
