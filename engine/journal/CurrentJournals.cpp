/*
 * Keeps one sealed text file for each folder, holding at most a step line and a run line that name
 * a journal by its seal. A read gets the folder's identity and the key, checks the record's HMAC
 * and folder, and yields both kinds as None when either does not match. A write formats the pair
 * anew. Setting the step or the run reads the pair, changes one half and writes both back, so the
 * other half survives.
 */
#include "CurrentJournals.h"

#include "JournalFile.h"
#include "JournalKey.h"
#include "JournalText.h"
#include "patch_result.h"

namespace {

// A step journal begins with a different magic, so its text does not pass for a record even when
// it is sealed under the same key.
const char kMagic[] = "VTC1\n";

std::string RecordName(const std::string &folder) { return "folder-" + folder + ".cur"; }

const char *PhaseWord(JournalPhase phase) { return phase == JournalPhase::Open ? "open" : "done"; }

std::string Line(const char *kind, const CurrentJournal &j)
{
    if (j.phase == JournalPhase::None)
        return std::string();
    return std::string(kind) + " " + PhaseWord(j.phase) + " " + Hex(j.seal) + "\n";
}

// "<kind> open|done <seal>" at `at`, when it is there.
bool ParseLine(const std::string &text, size_t &at, const char *kind, CurrentJournal &j)
{
    const std::string head = std::string(kind) + " ";
    // The line is optional: when it is absent, `at` stays put and `j` keeps its None, which is how
    // Line writes that phase.
    if (text.compare(at, head.size(), head) != 0)
        return true;
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos)
        return false;
    const std::string rest = text.substr(at + head.size(), nl - at - head.size());
    // Both phase words have four letters, so the seal's 64 hex digits start at 5. The size is
    // tested first, which keeps the substr in range.
    if (rest.size() != 5 + 64 || rest[4] != ' ' || !ParseHex(rest.substr(5), j.seal))
        return false;
    if (rest.compare(0, 4, "open") == 0)
        j.phase = JournalPhase::Open;
    else if (rest.compare(0, 4, "done") == 0)
        j.phase = JournalPhase::Done;
    else
        return false;
    at = nl + 1;
    return true;
}

// A record that does not read back under this key is not one to believe:
// sealed under a key that is gone, it names no journal that could still be
// proven.
bool ParseRecord(const std::string &text, const Digest &key, const std::string &folder, CurrentJournals &out)
{
    size_t endLine;
    std::string why, named;
    if (!CheckJournalFrame(text, kMagic, key, endLine, why))
        return false;
    size_t at = sizeof kMagic - 1;
    const std::string folderLine = "folder " + folder + "\n";
    if (text.compare(at, folderLine.size(), folderLine) != 0)
        return false;
    at += folderLine.size();
    CurrentJournals read;
    // The step must come before the run, and the two must end exactly where the end line starts:
    // swapped, repeated or extra lines leave `at` short of it, and the record is refused.
    if (!ParseLine(text, at, "step", read.step) || !ParseLine(text, at, "run", read.run) || at != endLine + 1)
        return false;
    out = read;
    return true;
}

}  // namespace

int FolderIdentity(TreeContext &ctx, std::string &id)
{
    if (int r = ctx.tree.Identity(id))
        return ctx.Fail(r, "", r, "the folder's identity cannot be read");
    return kPatchOk;
}

int ReadCurrentJournals(TreeContext &ctx, CurrentJournals &current)
{
    current = CurrentJournals();
    std::string folder, text;
    Digest key;
    if (int r = FolderIdentity(ctx, folder))
        return r;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    bool found = false;
    if (int r = ReadKeptFile(RecordName(folder), text, found))
        return ctx.Fail(r, "", r, "the engine's record of this folder's journals cannot be read");
    // A record that cannot be proven counts as none, not as an error; only a failed read of the
    // file stops the caller.
    if (found && !ParseRecord(text, key, folder, current))
        current = CurrentJournals();
    return kPatchOk;
}

int WriteCurrentJournals(TreeContext &ctx, const CurrentJournals &current)
{
    std::string folder;
    Digest key;
    if (int r = FolderIdentity(ctx, folder))
        return r;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    int r;
    if (current.step.phase == JournalPhase::None && current.run.phase == JournalPhase::None)
        r = RemoveKeptFile(RecordName(folder));
    else
        r = WriteKeptFile(RecordName(folder), SealJournal(std::string(kMagic) + "folder " + folder + "\n" +
                                                              Line("step", current.step) + Line("run", current.run),
                                                          key));
    return r ? ctx.Fail(r, "", r, "the engine's record of this folder's journals cannot be written") : kPatchOk;
}

namespace {

int SetCurrent(TreeContext &ctx, CurrentJournal CurrentJournals::*which, JournalPhase phase, const Digest &seal)
{
    CurrentJournals current;
    if (int r = ReadCurrentJournals(ctx, current))
        return r;
    // None clears the seal too, whatever the caller passed.
    current.*which = {phase, phase == JournalPhase::None ? Digest{} : seal};
    return WriteCurrentJournals(ctx, current);
}

}  // namespace

int SetCurrentStep(TreeContext &ctx, JournalPhase phase, const Digest &seal)
{
    return SetCurrent(ctx, &CurrentJournals::step, phase, seal);
}

int SetCurrentRun(TreeContext &ctx, JournalPhase phase, const Digest &seal)
{
    return SetCurrent(ctx, &CurrentJournals::run, phase, seal);
}
