#include "Apply.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "CheckedSource.h"
#include "CurrentJournals.h"
#include "Journal.h"
#include "JournalFile.h"
#include "NameFold.h"
#include "Progress.h"
#include "Run.h"
#include "StepActions.h"
#include "StepHashJobs.h"
#include "StepPlan.h"
#include "StepRecovery.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

const char kJournalName[] = ".vtpatch.journal";
const char kCommitName[] = ".vtpatch.commit";

namespace {

// The step's journal, bound to this folder and recorded as the one current
// before it is put in place. `seal` names it in the record.
int WriteJournal(StepContext &ctx, Journal &journal, Digest &seal)
{
    Digest key;
    std::string folder;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    if (int r = FolderIdentity(ctx, folder))
        return r;
    if (!NewJournalHead(key, folder, journal.head))
        return ctx.Fail(kPatchKeyUnsafe, "", 0, "the system gives no random numbers");
    const std::string text = FormatJournal(journal, key);
    if (text.size() > kMaxJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the step is too large for its journal");
    if (!SealOf(text, seal))
        return ctx.Fail(kPatchInternalError, "");
    return WriteJournalFile(ctx, kJournalTemp, kJournalName, text,
                            [&] { return SetCurrentStep(ctx, JournalPhase::Open, seal); });
}

// What the run will know once this step is done, written before the step
// changes anything.
RunJournal NextRun(const RunJournal &run, const ApplyOptions &options, const StepPlan &plan)
{
    RunJournal next = run;
    std::set<std::string> listed;  // folded
    for (const auto *dirs : {&next.dirs, &next.gone})
        for (const std::string &d : *dirs)
            listed.insert(FoldName(d));
    // A folder that an earlier step removed and a later one makes again was
    // there before the run: it stays when the run is undone. One the run
    // made and a later step removes goes with the run's other folders.
    for (const std::string &d : plan.newDirs)
        if (listed.insert(FoldName(d)).second)
            next.dirs.push_back(d);
    for (const std::string &d : plan.goneDirs)
        if (listed.insert(FoldName(d)).second)
            next.gone.push_back(d);
    for (const PatchEntry *e : plan.entries) {
        RunFile *f = next.Find(e->path);
        if (f == nullptr) {
            RunFile added;
            added.path = NameBefore(plan, e);
            added.existed = e->op != kOpAdd;
            added.addedInBackup = !added.existed && options.backup;
            added.before = {e->oldSize, e->oldHash};
            f = &next.Add(added);
        }
        if (e->op != kOpDelete)
            f->wrote.push_back({e->newSize, e->newHash});
    }
    if (!plan.backups.empty())
        next.backupDir = plan.backupDir;
    for (const PatchEntry *e : plan.backups) {
        RunFile *f = next.Find(e->path);
        f->backedUp = true;
        f->backup = {e->oldSize, e->oldHash};
    }
    return next;
}

// The patch's checksum, already verified, names the step in its journal: a
// read of it that fails stops the step before it changes anything.
int StepId(StepContext &ctx, Digest &id)
{
    ByteSource &patch = *ctx.patch;
    if (patch.Size() < id.size())
        return ctx.Fail(kPatchTruncated, "");
    if (int r = patch.ReadAt(patch.Size() - id.size(), id.data(), id.size()))
        return ctx.Fail(r, "");
    return kPatchOk;
}

// The first large file found not to be its old version.
int LaterMismatch(StepContext &ctx, const StepPlan &plan)
{
    for (const Candidate &c : plan.later)
        if (c.hash->done && c.hash->result == kPatchOk && !IsOldHash(c.entry->oldHash, c.hash->digest)) {
            if (ctx.failure)
                *ctx.failure = StepFailure();
            return ctx.Fail(kPatchDoesNotApply, c.entry->path);
        }
    return ctx.Fail(kPatchDoesNotApply, "");
}

// Stages everything, checks the old versions still being hashed, makes all
// that was staged durable at once, and only then replaces anything.
// `staged` is called once staging is done and checked, before the flush.
int Execute(StepContext &ctx, ActionList &actions, Hashes &hashes, const StepPlan &plan,
            const std::function<void()> &staged)
{
    auto checkLater = [&]() -> int {
        for (const Candidate &c : plan.later) {
            if (int r = hashes.Wait(ctx, c.entry->path, *c.hash))
                return r;
            if (!IsOldHash(c.entry->oldHash, c.hash->digest))
                return kPatchDoesNotApply;
        }
        return kPatchOk;
    };
    for (auto &a : actions) {
        if (int r = a->Stage(ctx)) {
            // A file that was not the old version makes a wrong new one: the
            // step does not apply, whatever staging ran into first.
            if ((r == kPatchVerifyFailed || r == kPatchBadDelta) && checkLater() == kPatchDoesNotApply)
                return LaterMismatch(ctx, plan);
            return r;
        }
        // Folders and empty files stage without a byte to report.
        if (!ctx.progress->Poll())
            return ctx.Fail(kPatchCancelled, "");
    }
    if (int r = checkLater())
        return r == kPatchDoesNotApply ? LaterMismatch(ctx, plan) : r;
    staged();
    std::vector<std::string> files;
    for (auto &a : actions)
        a->StagedFiles(files);
    // In groups, so that the caller hears from the step while the disk works.
    constexpr size_t kFlushGroup = 64;
    for (size_t from = 0; from < files.size(); from += kFlushGroup) {
        std::vector<std::string> group(files.begin() + static_cast<long>(from),
                                       files.begin() + static_cast<long>(std::min(files.size(), from + kFlushGroup)));
        std::string failed;
        bool go = true;
        if (int r = ctx.tree.FlushFilesWaiting(group, failed, [&] { go = ctx.progress->Poll() && go; }))
            return ctx.Fail(r, failed);
        if (!go || !ctx.progress->Poll())
            return ctx.Fail(kPatchCancelled, "");
    }
    for (auto &a : actions)
        if (int r = a->Flush(ctx))
            return r;
    for (auto &a : actions) {
        if (int r = a->Swap(ctx))
            return r;
        if (!ctx.progress->Poll())
            return ctx.Fail(kPatchCancelled, "");
    }
    return SyncAll(ctx, actions, true);
}

// An exception is a failure like any other, and what the step did is
// undone; none leaves the engine.
template <class Work>
int Guarded(StepContext &ctx, Work work)
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return ctx.Fail(kPatchOutOfMemory, "");
    } catch (...) {
        return ctx.Fail(kPatchInternalError, "");
    }
}

int Undone(StepContext &ctx, ActionList &actions, int result)
{
    int undone = Guarded(ctx, [&] { return RollBack(ctx, actions); });
    return undone == kPatchOk ? result : kPatchRecoveryFailed;
}

// The most the journal of `plan` can take, known before any of it is built.
uint64_t JournalBound(const StepPlan &plan)
{
    uint64_t bytes = JournalHeadBytesAtMost(plan.backupDir);
    for (const std::string &d : plan.newDirs)
        bytes += JournalLineBytesAtMost(JournalKind::MakeDir, d.size(), false);
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const PatchEntry &e = *plan.entries[i];
        const JournalKind kind = e.op == kOpAdd ? JournalKind::Add : e.op == kOpReplace ? JournalKind::Replace
                                                                                      : JournalKind::Delete;
        bytes += JournalLineBytesAtMost(kind, e.path.size(), plan.keep[i]);
        const std::string &before = NameBefore(plan, &e);
        if (before != e.path)
            bytes += 5 + before.size() + 1;  // its from line
    }
    for (const PatchEntry *e : plan.backups)
        bytes += JournalLineBytesAtMost(JournalKind::Backup, NameBefore(plan, e).size(), false);
    for (const std::string &d : plan.goneDirs)
        bytes += JournalLineBytesAtMost(JournalKind::RemoveDir, d.size(), false);
    return bytes;
}

int RunStep(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, const StepReporter &report,
            size_t &changed)
{
    if (!report(8, nullptr))
        return ctx.Fail(kPatchCancelled, "");
    uint64_t total = 0;
    for (const PatchEntry &e : index.entries)
        total += std::max(e.oldSize, e.newSize) + e.newSize + (options.backup && e.op != kOpSource ? e.oldSize : 0);
    Progress progress(report, total);
    ctx.progress = &progress;

    WorkerPool pool(WorkerPool::DefaultThreads(), options.threadStarter), hashPool(1, options.threadStarter);
    SerialLane hashLane(&hashPool);
    ctx.pool = &pool;
    ctx.hashLane = &hashLane;
    Hashes hashes(&pool);
    StepPlan plan;
    if (int r = Guarded(ctx, [&] { return PlanStep(ctx, index, options, hashes, plan); }))
        return r;
    if (plan.entries.empty()) {
        progress.Finish();
        report(8, nullptr);
        return kPatchOk;
    }

    if (JournalBound(plan) > kMaxJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the step is too large for its journal");
    ActionList actions;
    Digest seal{};
    int r = Guarded(ctx, [&] {
        // Its lines are copies of the actions': held only while written.
        Journal journal;
        actions.reserve(plan.newDirs.size() + plan.entries.size() + plan.backups.size() + plan.goneDirs.size());
        journal.lines.reserve(actions.capacity());
        for (const std::string &d : plan.newDirs)
            actions.push_back(MakeDirAction(d));
        for (size_t i = 0; i < plan.entries.size(); ++i)
            actions.push_back(MakeEntryAction(*plan.entries[i], plan.readOnly[i], plan.keep[i],
                                              NameBefore(plan, plan.entries[i]), BaseName(plan, plan.entries[i])));
        for (const PatchEntry *e : plan.backups)
            actions.push_back(MakeBackupAction(plan.backupDir, NameBefore(plan, e), e->oldSize, e->oldHash));
        // Last: after the commit, once the old versions in them are gone.
        for (const std::string &d : plan.goneDirs)
            actions.push_back(MakeRemoveDirAction(d));
        if (int r = StepId(ctx, journal.step))
            return r;
        journal.backupDir = plan.backupDir;
        for (const auto &a : actions)
            journal.lines.push_back(a->Line());
        // The run learns what this step may do before the step does any of it.
        if (options.run) {
            RunJournal next = NextRun(*options.run, options, plan);
            if (int saved = SaveRun(ctx, next))
                return saved;
            *options.run = std::move(next);
        }
        return WriteJournal(ctx, journal, seal);
    });
    if (r != kPatchOk)
        return r;

    std::unique_ptr<StepStreams> streams;
    // Once all is staged, the workers have nothing left to do: their threads
    // end before the flush starts threads of its own (under Wine each thread
    // keeps about 1 MiB of its stack), and the buffers of the decoding and
    // of the writes go.
    auto staged = [&] {
        pool.Finish();
        hashPool.Finish();
        ctx.streams = nullptr;
        streams.reset();
        std::vector<std::vector<uint8_t>>().swap(ctx.writeBuffers);
    };
    r = Guarded(ctx, [&] {
        streams.reset(new StepStreams(*ctx.patch, index, plan.entries, &pool));
        ctx.streams = streams.get();
        return Execute(ctx, actions, hashes, plan, staged);
    });
    if (r != kPatchOk) {
        hashes.Abandon();
        return Undone(ctx, actions, r);
    }
    // The commit is the record's saying so. The journal is then renamed to
    // show it; a rename that fails changes nothing of that, and the clean-up
    // takes the journal away at either name.
    r = Guarded(ctx, [&] { return SetCurrentStep(ctx, JournalPhase::Done, seal); });
    if (r != kPatchOk)
        return Undone(ctx, actions, r);
    changed = plan.entries.size();
    if (Guarded(ctx, [&] { return ctx.tree.Rename(kJournalName, kCommitName); }) == kPatchOk)
        ctx.tree.SyncDirectory("");  // the clean-up flushes the directory again
    if (int cleanup = Guarded(ctx, [&] { return RollForward(ctx, actions); }))
        return cleanup == kPatchCleanupPending ? cleanup : ctx.Fail(kPatchCleanupPending, kCommitName, cleanup);
    progress.Finish();
    report(8, nullptr);
    return kPatchOk;
}

}  // namespace

int RecoverDirectory(FileTree &tree, StepFailure *failure, RunReport *report)
{
    StepFailure local;
    StepContext ctx{tree, nullptr, nullptr, failure ? failure : &local};
    RunReport unused;
    return Guarded(ctx, [&] {
        if (int r = RecoverStep(ctx))
            return r;
        return RecoverRun(ctx, report ? *report : unused);
    });
}

int ApplyPatch(FileTree &tree, ByteSource &file, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure, size_t *changed)
{
    StepFailure local;
    size_t count = 0;
    if (changed)
        *changed = 0;
    // From its checksum pass on, every read of the patch gives the bytes
    // that pass read, or fails.
    CheckedSource patch(file);
    StepContext ctx{tree, &patch, nullptr, failure ? failure : &local};
    // The patch is checked whole before anything in the directory is touched.
    PatchIndex index;
    return Guarded(ctx, [&] {
        const int read = ReadPatchIndex(patch, index);
        Digest whole;
        if (options.expected && patch.WholeHash(whole) && whole != *options.expected)
            return ctx.Fail(kPatchChangedAfterCheck, "", 0, "the patch file is not the one its caller checked");
        if (read != kPatchOk)
            return ctx.Fail(read, "");
        if (int r = RecoverStep(ctx))
            return r;
        // Outside a run, a run left open is put back first.
        RunReport earlier;
        if (!options.run)
            if (int r = RecoverRun(ctx, earlier))
                return r;
        int r = RunStep(ctx, index, options, report, count);
        if (changed && (r == kPatchOk || r == kPatchCleanupPending))
            *changed = count;
        return r;
    });
}
