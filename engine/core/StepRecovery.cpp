/*
 * Ends a step in one of two directions, both driven by the same list of actions: back while the
 * journal stands, forward once the commit file does. RecoverStep picks the direction from which
 * file it finds and rebuilds the actions from its lines. In either direction that file goes only
 * after the changed directories are flushed, so an interruption before then leaves the record for
 * another attempt.
 */
#include "StepRecovery.h"

#include <algorithm>
#include <set>
#include <string>

#include "Journal.h"
#include "JournalFile.h"
#include "Progress.h"
#include "patch_result.h"

const char kJournalTemp[] = ".vtpatch.journal.tmp";

namespace {

int LoadJournal(StepContext &ctx, const std::string &path, Journal &journal)
{
    std::string text, why;
    Digest key;
    if (int r = ReadJournalFile(ctx, path, kMaxJournalBytes, text))
        return r;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    if (!ParseJournal(text, key, journal, why))
        return ctx.Fail(kPatchBadJournal, path, 0, why);
    return kPatchOk;
}

std::set<std::string> DirectoriesOf(const ActionList &actions)
{
    // Several actions can name the same directory; the set has it flushed once.
    std::set<std::string> dirs;
    for (const auto &a : actions)
        a->Directories(dirs);
    return dirs;
}

ActionList FromJournal(const Journal &journal)
{
    ActionList actions;
    for (const JournalLine &line : journal.lines)
        actions.push_back(RecoveredAction(journal, line));
    return actions;
}

}  // namespace

int SyncAll(StepContext &ctx, const ActionList &actions, bool mayStop)
{
    std::vector<std::string> present;
    for (const std::string &d : DirectoriesOf(actions)) {
        // Poll comes before `mayStop` in the condition, so the caller is heard from even where its
        // stop is ignored.
        if (ctx.progress && !ctx.progress->Poll() && mayStop)
            return ctx.Fail(kPatchCancelled, "");
        FileInfo info;
        // The empty name skips the look. A directory that cannot be examined is passed over like
        // one that is gone.
        if (!d.empty() && (ctx.tree.Stat(d, info) != kPatchOk || info.kind != EntryKind::Directory))
            continue;
        present.push_back(d);
    }
    // In groups, as the staged files are flushed.
    constexpr size_t kGroup = 64;
    // 150 directories go as groups of 64, 64 and 22.
    for (size_t from = 0; from < present.size(); from += kGroup) {
        std::vector<std::string> group(present.begin() + static_cast<long>(from),
                                       present.begin() + static_cast<long>(std::min(present.size(), from + kGroup)));
        std::string failed;
        if (int r = ctx.tree.SyncDirectories(group, failed))
            return ctx.Fail(r, failed);
        if (ctx.progress && !ctx.progress->Poll() && mayStop)
            return ctx.Fail(kPatchCancelled, "");
    }
    return kPatchOk;
}

int RollBack(StepContext &ctx, ActionList &actions)
{
    // In reverse, what a later action built on an earlier one is gone before the earlier one is
    // undone. The first failure returns with the journal still in place.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (int r = (*it)->Undo(ctx))
            return r;
    // Must precede the removal of the journal: otherwise a crash could leave the undoing only
    // partly on disk with nothing listing what remains.
    if (int r = SyncAll(ctx, actions, false))
        return r;
    if (int r = ctx.tree.Remove(kJournalName))
        return ctx.Fail(kPatchRecoveryFailed, kJournalName, r);
    return ctx.tree.SyncDirectory("");
}

int RollForward(StepContext &ctx, ActionList &actions)
{
    for (auto &a : actions) {
        // The commit file stays, so the next recovery runs Finish again from the first action,
        // including those that had already succeeded.
        if (a->Finish(ctx) != kPatchOk)
            return kPatchCleanupPending;
        // Committed: the caller hears from the step, and cannot stop it.
        if (ctx.progress)
            ctx.progress->Poll();
    }
    // The order matters and each part runs only if the one before succeeded: flush the finished
    // work, remove the commit file, then flush that removal.
    if (SyncAll(ctx, actions, false) != kPatchOk || ctx.tree.Remove(kCommitName) != kPatchOk ||
        ctx.tree.SyncDirectory("") != kPatchOk)
        return ctx.Fail(kPatchCleanupPending, kCommitName, kPatchIoError);
    return kPatchOk;
}

int RecoverStep(StepContext &ctx)
{
    FileInfo journal, commit, temp;
    for (auto [name, info] : {std::make_pair(kJournalName, &journal), std::make_pair(kCommitName, &commit),
                              std::make_pair(kJournalTemp, &temp)})
        if (int r = ctx.tree.Stat(name, *info))
            return ctx.Fail(r, name);
    // The two files call for opposite directions, so neither is followed and both are left as they
    // are.
    if (journal.kind != EntryKind::Missing && commit.kind != EntryKind::Missing)
        return ctx.Fail(kPatchBadJournal, kCommitName, 0, "a journal and a commit file side by side");

    Journal j;
    const char *name = commit.kind != EntryKind::Missing ? kCommitName : kJournalName;
    bool found = commit.kind != EntryKind::Missing || journal.kind != EntryKind::Missing;
    // Loaded before anything is removed: an unreadable or malformed journal ends recovery with the
    // files untouched.
    if (found)
        if (int r = LoadJournal(ctx, name, j))
            return r;
    // A journal cut short while it was written: nothing had been done yet.
    if (temp.kind == EntryKind::File || temp.kind == EntryKind::Link) {
        if (int r = ctx.tree.Remove(kJournalTemp))
            return ctx.Fail(kPatchRecoveryFailed, kJournalTemp, r);
    } else if (temp.kind != EntryKind::Missing) {
        return ctx.Fail(kPatchLeftoverInTheWay, kJournalTemp);
    }
    if (!found)
        return kPatchOk;
    ActionList actions = FromJournal(j);
    // Compares pointers, not text: `name` was set from this same constant above, and a copy of the
    // string would not match.
    if (name == kCommitName)
        return RollForward(ctx, actions);
    int r = RollBack(ctx, actions);
    // The result is the same for each rollback error; the first cause stays in the failure record.
    return r == kPatchOk ? kPatchOk : kPatchRecoveryFailed;
}
