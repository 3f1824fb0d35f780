/*
 * Turns the reports of an update into the log's text: what was found before it, how the run began
 * and ended, what the confirmation found and what stopped it. The functions write nothing and keep
 * no state; they return lines that end with kEol, for the caller to append. An empty result means
 * there is nothing to say, and CUpdateLog::Append skips it. The same kind of finding has three
 * wordings, because a file that differs means one thing before the update, another where a failed
 * chain stopped, and a third after a chain that should have finished.
 */
#include "UpdateLogText.h"

#include <cstdio>
#include <cstdlib>

#include "LogWords.h"
#include "patch_result.h"

namespace {

std::string Megabytes(uint64_t bytes)
{
    // Counted in units of 1024 * 1024, so 1572864 bytes read "1.5 MB".
    return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

const char *FindingText(FindingKind kind)
{
    // Without a default case a compiler can warn when a kind is added and not worded here; the
    // return after the switch covers a value outside the enumeration.
    switch (kind) {
    case FindingKind::kMissing: return "is missing";
    case FindingKind::kNotAFile: return "is not a file (a folder stands at its name)";
    case FindingKind::kOtherVersion: return "is not the version of this release";
    case FindingKind::kUnreadable: return "cannot be read";
    case FindingKind::kStillThere: return "is still there, but this release no longer has it";
    }
    return "differs";
}

// A file's state where a failed chain left it.
const char *NotYetText(FindingKind kind)
{
    switch (kind) {
    case FindingKind::kMissing: return "is not there yet";
    case FindingKind::kNotAFile: return "is not a file (a folder stands at its name)";
    case FindingKind::kOtherVersion: return "is not yet the version of Release 8";
    case FindingKind::kUnreadable: return "cannot be read";
    case FindingKind::kStillThere: return "is still there (Release 8 no longer has it)";
    }
    return "differs";
}

// How a file differs from the release an installation is closest to.
std::string DifferenceText(FindingKind kind, const std::string &release)
{
    switch (kind) {
    case FindingKind::kMissing: return "is missing";
    case FindingKind::kNotAFile: return "is not a file (a folder stands at its name)";
    // `release` comes as a full name without the count of differences, so the line reads "is not
    // the version of 6.0C (release 6)".
    case FindingKind::kOtherVersion: return "is not the version of " + release;
    case FindingKind::kUnreadable: return "cannot be read";
    case FindingKind::kStillThere: return "is there, but " + release + " does not have it";
    }
    return "differs";
}

}  // namespace

namespace {

std::string BackupLine(int bBackup, const std::string &folder)
{
    if (!bBackup)
        return "no";
    // FreeBackupFolder gives an empty name when none of its 99 candidates is free. The user's wish
    // is still logged as "yes", with the reason it cannot be met.
    if (folder.empty())
        return "yes, but backup\\ to backup (99)\\ are all there from earlier updates: no backup can be made";
    std::string s = "yes (rows 14 to 19 copy the files they change to " + folder + "\\";
    if (folder == "backup")
        return s + ")";
    const int n = std::atoi(folder.c_str() + folder.find('(') + 1);
    // Worded apart because the range below would end at "backup (1)", a name that is never chosen.
    if (n == 2)
        return s + "; backup\\ is from an earlier update and stays as it is)";
    return s + "; backup\\ to backup (" + std::to_string(n - 1) +
           ")\\ are from earlier updates and stay as they are)";
}

}  // namespace

std::string LogHeader(const std::string &timestamp, const char *version, const std::string &installDir, int bBackup,
                      const StartingPoint *start, const std::string &backupFolder)
{
    std::string s = std::string(78, '=') + kEol;
    s += "Vantrell Patch " + std::string(version) + ", update started " + timestamp + kEol;
    s += "Directory: " + installDir + kEol;
    // The caller may have no starting point; the header then goes from the directory straight to
    // the backup line.
    if (start != nullptr)
        s += LogStartingPoint(*start);
    s += "Backup: " + BackupLine(bBackup, backupFolder) + kEol;
    return s;
}

// CUpdateLog::Begin puts this right after the header in the temporary folder's log, so whoever
// reads it there learns which path refused the report.
std::string LogWrittenElsewhere(const std::string &installLogPath)
{
    return "(This report is here because " + installLogPath + " could not be written.)" + kEol;
}

std::string LogStartingPoint(const StartingPoint &start)
{
    std::string s = "Found before the update: ";
    // A negative edition means undecided. The reasons are tried in order: no release file read,
    // then files of more than one edition present, then nothing that tells them apart. Only the
    // last is left without a check of its own.
    if (start.edition < 0) {
        s += "edition and release unknown";
        bool readAny = false;
        for (const EditionCheck &e : start.editions)
            readAny = readAny || e.readResult == kPatchOk;
        if (!readAny) {
            s += " (no release file could be read)";
        } else if (!start.conflicting.empty()) {
            s += " (files that only one edition has are there for more than one:";
            for (const std::string &path : start.conflicting)
                s += " " + ManifestPathShown(path);
            s += ")";
        } else {
            s += " (the release files do not tell the editions apart)";
        }
        return s + kEol;
    }
    // `edition` is an index into `editions`, usable only now that the negative case has returned.
    const EditionCheck &e = start.editions[static_cast<size_t>(start.edition)];
    const int release8 = e.manifest.release;
    // Release 0 means not known, so even an exact match needs a release before it can be named
    // here.
    if (start.exact && start.release != 0)
        return s + e.manifest.name + " " + ReleaseName(start.release, release8, "") + ", every file as " +
               e.manifestFile + " has it" + kEol;
    s += e.manifest.name;
    // The edition is explained either by a file that is there or by the absence of the other
    // editions' own files.
    if (!start.evidence.empty()) {
        s += " (" + ManifestPathShown(start.evidence) + " is there)";
    } else {
        std::string others;
        // An edition whose release file was not read goes unmentioned. Two others that were read
        // are joined as "A or B".
        for (const EditionCheck &o : start.editions)
            if (&o != &e && o.readResult == kPatchOk)
                others += (others.empty() ? "" : " or ") + o.manifest.name;
        s += " (no file that only " + others + " has is there)";
    }
    // With no release to compare with there is no list of differences to give, so the report ends
    // here.
    if (start.release == 0)
        return s + ", release unknown: not Release " + std::to_string(release8) + kEol + kIndent +
               "(the release files describe Release " + std::to_string(release8) +
               " only: one earlier release cannot be told from another)" + kEol;
    // A file that cannot be read is not said to differ: it may not.
    size_t differ = 0, unread = 0;
    // The conditional picks the counter to raise, so a finding goes into exactly one of the two.
    for (const Finding &f : start.differences)
        ++(f.kind == FindingKind::kUnreadable ? unread : differ);
    // Three differing files and one unreadable give "3 files differ, 1 cannot be read"; two
    // unreadable ones alone give "2 files cannot be read".
    std::string count;
    if (differ != 0)
        count = std::to_string(differ) + (differ == 1 ? " file differs" : " files differ");
    if (unread != 0)
        count += differ != 0 ? ", " + std::to_string(unread) + " cannot be read"
                             : std::to_string(unread) + (unread == 1 ? " file" : " files") + " cannot be read";
    // The heading below carries the count inside the release's parentheses, while the lines under
    // it repeat the plain name.
    const std::string name = ReleaseName(start.release, release8, "");
    s += ", closest to " + ReleaseName(start.release, release8, count) + ":" + kEol;
    for (const Finding &f : start.differences)
        s += kIndent + ManifestPathShown(f.path) + " " + DifferenceText(f.kind, name) + kEol;
    return s;
}

std::string LogConfirmation(const ReleaseConfirmation &c, uint64_t milliseconds, bool afterFailure)
{
    std::string s;
    // Refused release files are named before any verdict, even when the installation is then
    // confirmed by another one.
    for (const EditionCheck &e : c.editions)
        if (e.readResult != kPatchOk)
            s += "Confirmation: the release file " + e.manifestFile + " of the update folder was refused: " +
                 PatchResultText(e.readResult) + kEol;
    // No edition was settled on, so there is no manifest to index; the line with the reading
    // totals is left out too.
    if (c.edition < 0)
        return s + "Confirmation: NOT made: no release file could be read." + kEol;
    const EditionCheck &e = c.editions[static_cast<size_t>(c.edition)];
    std::string release = e.manifest.name + " Release " + std::to_string(e.manifest.release);
    const std::string judged = c.judgedByStart ? ", the edition found before the update" : "";
    // Tested before `afterFailure`: an installation that matches in full is reported as confirmed
    // even when the steps had failed.
    if (c.confirmed) {
        s += "Confirmation: the installation is " + release + ", every file checked (" + e.manifestFile + judged +
             ")." + kEol;
    } else if (afterFailure) {
        // The files the steps did not reach are of their old release, as
        // they should be now: nothing here is a finding of its own.
        s += "Confirmation, where the steps stopped (before the update is put back): " +
             std::to_string(e.findings.size()) + " of the " + std::to_string(ReleaseEntryCount(e.manifest)) +
             " files " + release + " names are not yet as it has them (" + e.manifestFile + judged + "):" + kEol;
        for (const Finding &f : e.findings)
            s += kIndent + ManifestPathShown(f.path) + " " + NotYetText(f.kind) + kEol;
    } else {
        // The words tell what the verdict rests on: the edition known from before the update, or
        // else the one that came closest.
        s += "Confirmation: the installation is NOT " + release +
             (c.judgedByStart ? " (judged by " + e.manifestFile + judged + "); " : " (the closest, " + e.manifestFile + "); ") +
             std::to_string(e.findings.size()) + " of the " + std::to_string(ReleaseEntryCount(e.manifest)) +
             " files it names are not as they should be:" + kEol;
        for (const Finding &f : e.findings)
            s += kIndent + ManifestPathShown(f.path) + " " + FindingText(f.kind) + kEol;
    }
    // The cast matches %llu whatever type uint64_t is on the platform. The string from Megabytes
    // lives until the whole expression ends, so its c_str() is still valid inside Format.
    s += Format("%sread %u files, %s, in %llu ms", kIndent, c.filesRead, Megabytes(c.bytesRead).c_str(),
                static_cast<unsigned long long>(milliseconds)) +
         kEol;
    return s;
}

namespace {

std::string RunResult(int result)
{
    return "result " + std::to_string(result) + ": " + PatchResultText(result);
}

// The files a run's call names, one a line, each with what became of it.
std::string RunItems(const RunReport &r, bool undoing)
{
    std::string s;
    if (!r.backupFolder.empty()) {
        if (undoing)
            s += kIndent + std::string("the backup this update had made, ") + r.backupFolder + "\\, was removed" + kEol;
        else if (r.backupFolder == "backup")
            s += kIndent + std::string("the backup copies of this update are in backup\\") + kEol;
        else
            s += kIndent + std::string("the backup copies of this update are in ") + r.backupFolder +
                 "\\ (backup\\ is from an earlier update and was left as it was)" + kEol;
    }
    for (const std::string &p : r.restored)
        s += kIndent + std::string("restored ") + p + kEol;
    for (const std::string &p : r.removed)
        s += kIndent + std::string("removed ") + p + " (the update had added it)" + kEol;
    for (const std::string &p : r.kept)
        s += kIndent + std::string("kept ") + p + " (the update had added it; changed since, so left where it is)" +
             kEol;
    for (const std::string &p : r.unfinished)
        s += kIndent + std::string("unfinished ") + p + " (could not be put back now)" + kEol;
    // Lines in `other` are printed as they come, with no verb put before them.
    for (const std::string &line : r.other)
        s += kIndent + line + kEol;
    return s;
}

// The backup folder does not count here; LogRunUndo asks for it separately.
bool PutsBackAnything(const RunReport &r)
{
    return !r.restored.empty() || !r.removed.empty() || !r.kept.empty() || !r.unfinished.empty() ||
           !r.other.empty();
}

}  // namespace

std::string LogRunBegin(const RunReport &r, bool lastFailed)
{
    // `called` is false when the engine has no such export. This is the one place that tells the
    // user so; the commit and undo texts then stay empty.
    if (!r.called)
        return std::string("Run: this engine does not keep an update whole (it has no export ordinal 3): each step "
                           "stays as it ends.") +
               kEol;
    if (r.result == kPatchOk) {
        // Items in a successful begin belong to an earlier update that had to be put back first.
        // Without any, this is a plain start.
        if (!PutsBackAnything(r))
            return std::string("Run: begun; should the update not succeed, every file it changes is put back.") + kEol;
        // The items describe an undoing although this run has only begun, so they get the undoing
        // words.
        return std::string("Run: begun, after an earlier update that was cut short was put back:") + kEol +
               RunItems(r, true);
    }
    // Pending is kept apart from the other failures because part of the earlier update is still in
    // place; `lastFailed` chooses how that update is described.
    if (r.result == kPatchUndoPending)
        return std::string("Run: NOT begun: ") +
               (lastFailed ? "the last update, which failed," : "an earlier update that was cut short") +
               " could not all be put back yet (" + RunResult(r.result) + "):" + kEol + RunItems(r, true);
    // The engine may name no file, and then the "at" line is left out.
    return "Run: NOT begun: " + RunResult(r.result) + kEol +
           (r.failedFile.empty() ? std::string() : kIndent + std::string("at ") + r.failedFile + kEol) +
           RunItems(r, true);
}

std::string LogRunCommit(const RunReport &r)
{
    // LogRunBegin has already said that the engine keeps no runs.
    if (!r.called)
        return std::string();
    if (r.result == kPatchOk)
        return std::string("Run: kept.") + kEol + RunItems(r, false);
    // A pending clean-up still counts as kept, so the items are worded as those of a finished
    // update and not of an undoing.
    if (r.result == kPatchCleanupPending)
        return "Run: kept (" + RunResult(r.result) + "; the next update finishes it)." + kEol + RunItems(r, false);
    return "Run: could not be kept: " + RunResult(r.result) + "; it is put back instead." + kEol + RunItems(r, false);
}

std::string LogRunUndo(const RunReport &r)
{
    if (!r.called)
        return std::string();
    if (r.result == kPatchOk) {
        // A backup folder alone is enough to need the longer text, since its removal has to be
        // listed.
        if (!PutsBackAnything(r) && r.backupFolder.empty())
            return std::string("Run: undone: the update had changed nothing.") + kEol;
        return std::string("Run: undone: every file the update changed is put back as it was before it:") + kEol +
               RunItems(r, true);
    }
    // Says that the installation is still partly changed; the items show which files are back and
    // which are unfinished.
    if (r.result == kPatchUndoPending)
        return "Run: NOT all put back (" + RunResult(r.result) + "); the next Update finishes it:" + kEol +
               RunItems(r, true);
    return "Run: could not be undone: " + RunResult(r.result) + kEol + RunItems(r, true);
}

std::string LogReleaseDamaged(const ReleaseDamage &d)
{
    // No file name means the update folder as a whole was the trouble. An unreadable file gets
    // words that also allow for its being missing; other results use the engine's own text.
    std::string what = d.file.empty() ? std::string("the update folder cannot be held safe: ") + PatchResultText(d.result)
                       : d.result == kPatchFileUnreadable ? d.file + " is missing or cannot be read"
                                                          : d.file + ": " + PatchResultText(d.result);
    return "Update files damaged: " + what + " (result " + std::to_string(d.result) +
           "); the update stopped before it changed anything." + kEol;
}

std::string LogShown(const char *message) { return std::string("Shown to the user: \"") + message + "\"" + kEol; }

std::string LogStopCause(const StopCause &c, const FailureWords &words)
{
    std::string where;
    // A cause from the confirmation belongs to no step, so it is asked first. With neither a
    // confirmation nor a step the place is left out, and the sentence goes straight on to the
    // cause.
    if (c.confirmation)
        where = " (found by the confirmation)";
    else if (c.step != nullptr)
        where = Format(" (row %d, %s.rtp, result %d)", c.step->row, c.step->name, c.cause);
    std::string s = "What stopped the update" + where + ": " + words.what + kEol;
    // An empty remedy means there is nothing for the user to do, so no line is written for it.
    if (!words.remedy.empty())
        s += kIndent + std::string("What to do: ") + words.remedy + kEol;
    return s;
}
