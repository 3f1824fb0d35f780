#include "StepRecovery.h"

#include <algorithm>
#include <set>
#include <string>

#include "CurrentJournals.h"
#include "Journal.h"
#include "JournalFile.h"
#include "Progress.h"
#include "patch_result.h"

const char kJournalTemp[] = ".vtpatch.journal.tmp";

namespace {

// A journal is acted on only when it is this engine's, for this folder, and
// the one the engine's record names.
int LoadJournal(StepContext &ctx, const std::string &path, const CurrentJournal &current, Journal &journal)
{
    return LoadJournalFile(ctx, path, kMaxJournalBytes, current, ParseJournal, journal);
}

// The step's journal has gone: so does the record of it.
int Forget(StepContext &ctx)
{
    if (int r = SetCurrentStep(ctx, JournalPhase::None))
        return ctx.Fail(kPatchRecoveryFailed, "", r, "the engine's record of the step could not be cleared");
    return kPatchOk;
}

std::set<std::string> DirectoriesOf(const ActionList &actions)
{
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
        if (ctx.progress && !ctx.progress->Poll() && mayStop)
            return ctx.Fail(kPatchCancelled, "");
        FileInfo info;
        if (!d.empty() && (ctx.tree.Stat(d, info) != kPatchOk || info.kind != EntryKind::Directory))
            continue;
        present.push_back(d);
    }
    // In groups, as the staged files are flushed.
    constexpr size_t kGroup = 64;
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
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (int r = (*it)->Undo(ctx))
            return r;
    if (int r = SyncAll(ctx, actions, false))
        return r;
    if (int r = ctx.tree.Remove(kJournalName))
        return ctx.Fail(kPatchRecoveryFailed, kJournalName, r);
    if (int r = ctx.tree.SyncDirectory(""))
        return r;
    return Forget(ctx);
}

int RollForward(StepContext &ctx, ActionList &actions)
{
    for (auto &a : actions) {
        if (a->Finish(ctx) != kPatchOk)
            return kPatchCleanupPending;
        // Committed: the caller hears from the step, and cannot stop it.
        if (ctx.progress)
            ctx.progress->Poll();
    }
    // At either name: the record, not the rename, made the commit.
    if (SyncAll(ctx, actions, false) != kPatchOk || ctx.tree.Remove(kJournalName) != kPatchOk ||
        ctx.tree.Remove(kCommitName) != kPatchOk || ctx.tree.SyncDirectory("") != kPatchOk || Forget(ctx) != kPatchOk)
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
    if (journal.kind != EntryKind::Missing && commit.kind != EntryKind::Missing)
        return ctx.Fail(kPatchBadJournal, kCommitName, 0, "a journal and a commit file side by side");
    CurrentJournals current;
    if (int r = ReadCurrentJournals(ctx, current))
        return r;

    Journal j;
    const char *name = commit.kind != EntryKind::Missing ? kCommitName : kJournalName;
    bool found = commit.kind != EntryKind::Missing || journal.kind != EntryKind::Missing;
    // The step is committed once the record says so, before its journal is
    // renamed; a commit file the record does not call done was never the
    // engine's.
    CurrentJournal expected = current.step;
    if (name == kCommitName && expected.phase != JournalPhase::Done)
        expected = CurrentJournal();
    if (found)
        if (int r = LoadJournal(ctx, name, expected, j))
            return r;
    // A journal cut short while it was written: nothing had been done yet.
    if (temp.kind == EntryKind::File || temp.kind == EntryKind::Link) {
        if (int r = ctx.tree.Remove(kJournalTemp))
            return ctx.Fail(kPatchRecoveryFailed, kJournalTemp, r);
    } else if (temp.kind != EntryKind::Missing) {
        return ctx.Fail(kPatchLeftoverInTheWay, kJournalTemp);
    }
    // The record may outlive its journal by a moment: the step had ended.
    if (!found)
        return current.step.phase == JournalPhase::None ? kPatchOk : Forget(ctx);
    ActionList actions = FromJournal(j);
    if (current.step.phase == JournalPhase::Done)
        return RollForward(ctx, actions);
    int r = RollBack(ctx, actions);
    return r == kPatchOk || r == kPatchRestoreMismatch ? r : kPatchRecoveryFailed;
}
