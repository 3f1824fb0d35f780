/*
 * Describes a folder as lines of text: the key, the recorded step and run, a verdict on each
 * journal found, then the copies a run kept. Verdict parses a journal under the real key and
 * checks it against the record, while ResealedForShowing lets even a refused run journal be
 * parsed, just to learn which copies to look for. Lines are appended as they are found, so a
 * caller has the earlier ones when a later look fails.
 */
#include "FolderStatus.h"

#include <cstring>

#include "Apply.h"
#include "CurrentJournals.h"
#include "Journal.h"
#include "JournalFile.h"
#include "JournalKey.h"
#include "PatchFormat.h"
#include "Run.h"
#include "RunJournal.h"
#include "patch_result.h"

namespace {

const char *PhaseText(JournalPhase phase)
{
    return phase == JournalPhase::None ? "none" : phase == JournalPhase::Open ? "open" : "done";
}

// Shows the first 16 hex digits of the seal, which are 8 of its bytes; with no journal recorded
// there is no seal to show.
std::string Named(const CurrentJournal &j)
{
    return PhaseText(j.phase) + (j.phase == JournalPhase::None ? std::string() : " " + Hex(j.seal).substr(0, 16));
}

// A journal's text as it would read under this machine's key: for showing
// what it lists, whoever sealed it. Nothing read this way is acted on.
std::string ResealedForShowing(const std::string &text, const Digest &key)
{
    // Starting at size - 2 skips the final newline and finds the one before the last line. In
    // "a\nend x\n", 8 characters long, the search starts at 6 and finds 1, so "a\n" is kept and
    // sealed afresh.
    size_t end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    return end == std::string::npos ? std::string() : SealJournal(text.substr(0, end + 1), key);
}

std::string Verdict(StepContext &ctx, const char *name, const std::string &text, const Digest &key,
                    const CurrentJournals &current)
{
    const bool run = text.compare(0, 3, "VTR") == 0;
    Journal j;
    RunJournal r;
    std::string why;
    bool read = run ? ParseRunJournal(text, key, r, why) : ParseJournal(text, key, j, why);
    if (!read)
        return NamesAnotherKey(text, key) ? "sealed under another key (" + NamedKeyId(text) + ")"
                                             : "not acted on: " + why;
    // A refusal goes into a failure of its own, so it becomes part of the line and not the failure
    // of the whole command.
    StepFailure local;
    FailureScope scope(ctx, local);
    int checked = CheckCurrent(ctx, name, run ? r.head : j.head, text, run ? current.run : current.step);
    return checked == kPatchOk ? "the current one" : "not acted on: " + local.detail;
}

}  // namespace

int DescribeFolder(StepContext &ctx, std::vector<std::string> &lines)
{
    Digest key;
    std::string where, folder;
    if (int r = MachineJournalKey(key, &where))
        return ctx.Fail(r, "", 0, "the engine's key " + where + " cannot be read or made");
    lines.push_back("key " + where + " (" + KeyId(key) + ")");
    if (int r = FolderIdentity(ctx, folder))
        return r;
    CurrentJournals current;
    if (int r = ReadCurrentJournals(ctx, current))
        return r;
    lines.push_back("folder " + folder + ": step " + Named(current.step) + ", run " + Named(current.run));
    RunJournal shown;
    bool haveRun = false;
    for (const char *name : {kJournalName, kCommitName, ".vtpatch.journal.tmp", kRunName, kRunEndName,
                             ".vtpatch.run.tmp"}) {
        FileInfo info;
        if (int r = StatOf(ctx, name, info))
            return r;
        if (info.kind == EntryKind::Missing)
            continue;
        std::string text, why;
        // An unreadable journal gets its line and the loop goes on, whereas a failing StatOf ends
        // the listing.
        if (ReadJournalFile(ctx, name, kMaxRunJournalBytes, text) != kPatchOk) {
            lines.push_back(std::string(name) + ": not a journal that can be read");
            continue;
        }
        lines.push_back(std::string(name) + ": " + Verdict(ctx, name, text, key, current));
        // The first run journal that parses supplies the kept files, so the open run's name goes
        // before the ended and temporary ones.
        if (!haveRun && text.compare(0, 3, "VTR") == 0)
            haveRun = ParseRunJournal(ResealedForShowing(text, key), key, shown, why);
    }
    // What a run put aside, and whether each copy is still what it kept.
    for (const RunFile &f : shown.files) {
        if (!f.existed)
            continue;
        FileInfo info;
        if (int r = StatOf(ctx, KeptName(f.path), info))
            return r;
        std::string state = "not there";
        if (info.kind == EntryKind::File) {
            bool same = false;
            // Only kOldHashBytes are compared, because a version known from a patch's old hash has
            // zeros in the rest.
            if (int r = IsVersion(ctx, KeptName(f.path), f.before.size, f.before.hash, kOldHashBytes, same))
                return r;
            state = same ? "the version that was there before the update" : "NOT the version that was kept";
        } else if (info.kind != EntryKind::Missing) {
            state = "something else than a file";
        }
        lines.push_back("kept " + f.path + ": " + KeptName(f.path) + " is " + state);
    }
    return kPatchOk;
}
