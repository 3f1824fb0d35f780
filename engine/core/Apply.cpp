#include "Apply.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <mutex>
#include <set>
#include <vector>

#include "FileHash.h"
#include "Journal.h"
#include "JournalFile.h"
#include "NameFold.h"
#include "PathRules.h"
#include "Progress.h"
#include "Run.h"
#include "Sha256.h"
#include "StepActions.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

const char kJournalName[] = ".vtpatch.journal";
const char kCommitName[] = ".vtpatch.commit";

namespace {

const char kJournalTemp[] = ".vtpatch.journal.tmp";

using Actions = std::vector<std::unique_ptr<StepAction>>;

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

// Flushes the directories that still exist (a rollback removes those the
// step made). The caller hears from the step meanwhile; a stop is honoured
// only where `mayStop` (before the commit).
int SyncAll(StepContext &ctx, const std::set<std::string> &dirs, bool mayStop)
{
    std::vector<std::string> present;
    for (const std::string &d : dirs) {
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

std::set<std::string> DirectoriesOf(const Actions &actions)
{
    std::set<std::string> dirs;
    for (const auto &a : actions)
        a->Directories(dirs);
    return dirs;
}

// Undoes, newest first, what the actions did; then the journal goes.
int RollBack(StepContext &ctx, Actions &actions)
{
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (int r = (*it)->Undo(ctx))
            return r;
    if (int r = SyncAll(ctx, DirectoriesOf(actions), false))
        return r;
    if (int r = ctx.tree.Remove(kJournalName))
        return ctx.Fail(kPatchRecoveryFailed, kJournalName, r);
    return ctx.tree.SyncDirectory("");
}

// After the commit: old versions removed, backups put in place, then the
// commit file goes. What cannot be finished now stays listed for the next
// call.
int RollForward(StepContext &ctx, Actions &actions)
{
    for (auto &a : actions) {
        if (a->Finish(ctx) != kPatchOk)
            return kPatchCleanupPending;
        // Committed: the caller hears from the step, and cannot stop it.
        if (ctx.progress)
            ctx.progress->Poll();
    }
    if (SyncAll(ctx, DirectoriesOf(actions), false) != kPatchOk || ctx.tree.Remove(kCommitName) != kPatchOk ||
        ctx.tree.SyncDirectory("") != kPatchOk)
        return ctx.Fail(kPatchCleanupPending, kCommitName, kPatchIoError);
    return kPatchOk;
}

Actions FromJournal(const Journal &journal)
{
    Actions actions;
    for (const JournalLine &line : journal.lines)
        actions.push_back(RecoveredAction(journal, line));
    return actions;
}

}  // namespace

int RecoverStep(StepContext &ctx)
{
    FileInfo journal, commit, temp;
    for (auto [name, info] : {std::make_pair(kJournalName, &journal), std::make_pair(kCommitName, &commit),
                              std::make_pair(kJournalTemp, &temp)})
        if (int r = ctx.tree.Stat(name, *info))
            return ctx.Fail(r, name);
    if (journal.kind != EntryKind::Missing && commit.kind != EntryKind::Missing)
        return ctx.Fail(kPatchBadJournal, kCommitName, 0, "a journal and a commit file side by side");

    Journal j;
    const char *name = commit.kind != EntryKind::Missing ? kCommitName : kJournalName;
    bool found = commit.kind != EntryKind::Missing || journal.kind != EntryKind::Missing;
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
    Actions actions = FromJournal(j);
    if (name == kCommitName)
        return RollForward(ctx, actions);
    int r = RollBack(ctx, actions);
    return r == kPatchOk ? kPatchOk : kPatchRecoveryFailed;
}

namespace {

int WriteJournal(StepContext &ctx, const Journal &journal)
{
    Digest key;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    const std::string text = FormatJournal(journal, key);
    if (text.size() > kMaxJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the step is too large for its journal");
    return WriteJournalFile(ctx, kJournalTemp, kJournalName, text);
}

enum class State { Old, New, Neither };

// SHA-256 of a whole file on a worker thread, read in large pieces. The file
// is opened by the step's thread (every call on the tree is made there).
struct HashJob {
    std::unique_ptr<InputFile> file;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    int result = kPatchOk;
    Digest digest{};

    void Run()
    {
        result = HashWholeFile(*file, digest, &stop);
        done = true;
    }
};

// The hashes a step waits for, checked in the order of the entries.
class Hashes {
public:
    explicit Hashes(WorkerPool *pool) : m_pool(pool), m_signal(std::make_shared<Signal>()) {}
    ~Hashes() { Abandon(); }

    // `file`: the file already open, or null to open it here.
    int Start(StepContext &ctx, const std::string &path, std::unique_ptr<InputFile> file,
              std::shared_ptr<HashJob> &job)
    {
        job = std::make_shared<HashJob>();
        job->file = std::move(file);
        if (!job->file)
            if (int r = ctx.tree.OpenRead(path, job->file))
                return ctx.Fail(r, path);
        if (!m_pool) {
            job->Run();
            m_jobs.push_back(job);
            return kPatchOk;
        }
        // Made before the job is listed: a job listed is one that runs, and
        // Abandon waits for it.
        std::function<void()> task = [job, signal = m_signal] {
            job->Run();
            std::lock_guard<std::mutex> lock(signal->mutex);
            signal->wake.notify_all();
        };
        m_jobs.push_back(job);
        m_pool->Submit(std::move(task));
        return kPatchOk;
    }

    // Waits for `job`, reporting progress meanwhile; then the file is closed.
    int Wait(StepContext &ctx, const std::string &path, HashJob &job)
    {
        while (!job.done) {
            std::unique_lock<std::mutex> lock(m_signal->mutex);
            m_signal->wake.wait_for(lock, std::chrono::milliseconds(10), [&job] { return job.done.load(); });
            lock.unlock();
            if (!job.done && !ctx.progress->Poll())
                return ctx.Fail(kPatchCancelled, path);
        }
        if (job.result)
            return ctx.Fail(job.result, path);
        if (!ctx.progress->Advance(job.file->Size()))
            return ctx.Fail(kPatchCancelled, path);
        job.file.reset();
        return kPatchOk;
    }

    // Stops the hashing still going on, and waits for it to let go of its files.
    void Abandon()
    {
        for (auto &j : m_jobs)
            j->stop = true;
        for (auto &j : m_jobs)
            while (m_pool && !j->done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_jobs.clear();
    }

private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable wake;
    };
    WorkerPool *m_pool;
    std::shared_ptr<Signal> m_signal;
    std::vector<std::shared_ptr<HashJob>> m_jobs;
};

// What a file's size says about its state; hashes decide between the rest.
struct Candidate {
    const PatchEntry *entry;
    std::string name;  // the file's own: the entry's path, or that path in other letter case
    FileInfo info;
    bool maybeOld = false, maybeNew = false;
    std::shared_ptr<HashJob> hash;
};

// What is at the engine's own names (each ends in '~'), each directory listed
// once: in one that lists no such name, they are all free without a look of
// their own.
class Temporaries {
public:
    // Whether anything may be at `name`, in any letter case.
    int May(StepContext &ctx, const std::string &name, bool &may)
    {
        const std::string dir = ParentOf(name);
        auto listed = m_may.find(dir);
        if (listed == m_may.end()) {
            bool any = true;
            if (int r = ctx.tree.MayHoldTemporaries(dir, any))
                return ctx.Fail(r, name);
            listed = m_may.emplace(dir, any).first;
        }
        may = listed->second;
        return kPatchOk;
    }

    int Stat(StepContext &ctx, const std::string &name, FileInfo &info)
    {
        info = FileInfo();
        bool may = true;
        if (int r = May(ctx, name, may))
            return r;
        if (!may)
            return kPatchOk;
        if (int r = ctx.tree.Stat(name, info))
            return ctx.Fail(r, name);
        return kPatchOk;
    }

private:
    std::map<std::string, bool> m_may;
};

// None of the engine's own names may be taken: whatever is there is listed by
// no journal, so it is not the engine's to remove or to restore.
int CheckFree(StepContext &ctx, Temporaries &temps, const std::string &name)
{
    FileInfo info;
    if (int r = temps.Stat(ctx, name, info))
        return r;
    return info.kind == EntryKind::Missing ? kPatchOk : ctx.Fail(kPatchLeftoverInTheWay, name);
}

// The directories on the way to `path` that do not exist yet, outermost first.
int MissingParents(StepContext &ctx, const std::string &path, std::vector<std::string> &missing)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        FileInfo info;
        if (int r = ctx.tree.Stat(dir, info))
            return ctx.Fail(r, dir);
        if (info.kind == EntryKind::Missing)
            missing.push_back(dir);
        else if (info.kind != EntryKind::Directory)
            return ctx.Fail(info.kind == EntryKind::Link ? kPatchLinkInPath : kPatchDoesNotApply, dir);
    }
    return kPatchOk;
}

struct Plan {
    std::vector<const PatchEntry *> entries;  // in their old state
    std::vector<bool> readOnly;
    std::vector<bool> keep;                    // in a run: kept as NAME.vtrun~ after the commit
    std::map<const PatchEntry *, std::string> from;  // files found in other letter case, by that name
    std::string backupDir = "backup";
    std::vector<const PatchEntry *> backups;   // to copy to the backup folder
    std::vector<std::string> newDirs;          // outermost first
    std::vector<std::string> goneDirs;         // removed after the commit when empty; innermost first
    // Large files whose size is that of the old version only: hashed while
    // the step stages, checked before the first swap.
    std::vector<Candidate> later;
    // Deltas that read another entry's old version: the name of that file.
    std::map<const PatchEntry *, std::string> base;
};

// The name the entry's file has before the step.
const std::string &NameBefore(const Plan &plan, const PatchEntry *e)
{
    auto it = plan.from.find(e);
    return it == plan.from.end() ? e->path : it->second;
}

// The file a delta reads: its own, or another entry's.
const std::string &BaseName(const Plan &plan, const PatchEntry *e)
{
    auto it = plan.base.find(e);
    return it == plan.base.end() ? NameBefore(plan, e) : it->second;
}

// Files from this size are checked while the step stages instead of before.
constexpr uint64_t kCheckLaterFrom = 8u << 20;
// Files hashed at once before the step: each holds a file open.
constexpr size_t kHashesAtOnce = 64;

// Checks the entries' files, hashing many at once on the pool. A source
// only needs its old version when an entry to be written reads it; `names`
// gets the name of each file found in its old version.
int ClassifyAll(StepContext &ctx, const PatchIndex &index, Hashes &hashes, std::vector<Candidate> &found,
                std::vector<Candidate> &later, std::vector<std::string> &names)
{
    const std::vector<PatchEntry> &entries = index.entries;
    std::vector<Candidate> all(entries.size());
    size_t started = 0;
    // Stats and hashes run ahead of the checks, which go in index order so
    // that the first entry that does not apply is the one reported.
    auto startUpTo = [&](size_t end) -> int {
        for (; started < end; ++started) {
            Candidate &c = all[started];
            const PatchEntry &e = entries[started];
            c.entry = &e;
            c.name = e.path;
            // The file to replace or delete is found as Windows finds it,
            // whatever the letter case of its name, on every file system.
            if (e.op != kOpAdd) {
                std::string spelled;
                if (int r = ctx.tree.Spelling(e.path, spelled))
                    return ctx.Fail(r, e.path);
                if (!spelled.empty() && IsSafeEntryPath(spelled))
                    c.name = spelled;
            }
            // Looked at and opened at once where the tree can.
            std::unique_ptr<InputFile> file;
            if (int r = ctx.tree.Examine(c.name, c.info, file))
                return ctx.Fail(r, e.path);
            if (c.info.kind != EntryKind::File || c.info.parentBlocked)
                continue;
            c.maybeOld = e.op != kOpAdd && c.info.size == e.oldSize;
            c.maybeNew = (e.op == kOpAdd || e.op == kOpReplace) && c.info.size == e.newSize;
            if (c.maybeOld || c.maybeNew)
                if (int r = hashes.Start(ctx, c.name, std::move(file), c.hash))
                    return r;
        }
        return kPatchOk;
    };
    names.assign(entries.size(), std::string());
    for (size_t i = 0; i < entries.size(); ++i) {
        const PatchEntry &e = entries[i];
        if (int r = startUpTo(std::min(entries.size(), i + kHashesAtOnce)))
            return r;
        if (!ctx.progress->Item(e.path))
            return ctx.Fail(kPatchCancelled, e.path);
        Candidate &c = all[i];
        State state = State::Neither;
        if (c.info.kind == EntryKind::Link)
            return ctx.Fail(kPatchLinkInPath, e.path);
        if (c.info.parentBlocked) {
            state = State::Neither;
        } else if (c.info.kind == EntryKind::Missing) {
            state = e.op == kOpAdd ? State::Old : e.op == kOpDelete ? State::New : State::Neither;
        } else if (c.hash && c.maybeOld && !c.maybeNew && e.oldSize >= kCheckLaterFrom && ctx.pool &&
                   later.size() < 8 && e.op != kOpSource) {
            later.push_back(c);
            state = State::Old;
        } else if (c.hash) {
            if (int r = hashes.Wait(ctx, e.path, *c.hash))
                return r;
            // A rename in letter case alone carries one version: under the
            // entry's own name the file is new already.
            const bool renameOnly = e.oldSize == e.newSize && IsOldHash(e.oldHash, e.newHash);
            if (c.maybeOld && IsOldHash(e.oldHash, c.hash->digest) && !(renameOnly && c.name == e.path))
                state = State::Old;
            else if (c.maybeNew && c.hash->digest == e.newHash)
                state = State::New;
            c.hash.reset();
        }
        if (state == State::Old)
            names[i] = c.name;
        if (e.op == kOpSource)
            continue;
        if (state == State::Neither)
            return ctx.Fail(kPatchDoesNotApply, e.path);
        if (state == State::Old)
            found.push_back(c);
    }
    // Every file a delta to be written reads must be in its old version.
    for (const Candidate &c : found) {
        const PatchEntry &e = *c.entry;
        if (e.encoding == kEncDelta && names[e.base].empty())
            return ctx.Fail(kPatchDoesNotApply, entries[e.base].path, 0,
                            "the file " + e.path + " is made from is not the version the patch reads");
    }
    return kPatchOk;
}

// In a run: whether the version from before the run is to be kept when this
// step replaces or deletes the file, from the run's journal and NAME.vtrun~.
int PlanKeep(StepContext &ctx, Temporaries &temps, RunJournal &run, const PatchEntry &e, bool &keep)
{
    keep = false;
    FileInfo kept;
    std::string keptName;
    bool may = false;
    if (int r = temps.May(ctx, KeptName(e.path), may))
        return r;
    if (may)
        if (int r = ctx.tree.Spelling(KeptName(e.path), keptName))
            return ctx.Fail(r, KeptName(e.path));
    if (!keptName.empty())
        if (int r = ctx.tree.Stat(keptName, kept))
            return ctx.Fail(r, KeptName(e.path));
    const RunFile *f = run.Find(e.path);
    bool stored = kept.kind != EntryKind::Missing;
    // Only the run's own keeps stand at that name.
    if (stored && (f == nullptr || !f->existed || kept.kind != EntryKind::File))
        return ctx.Fail(kPatchLeftoverInTheWay, KeptName(e.path));
    if (f != nullptr && f->existed && !stored && e.op == kOpAdd)
        return ctx.Fail(kPatchDoesNotApply, e.path, 0, "its version from before this update is gone");
    keep = e.op != kOpAdd && (f == nullptr || (f->existed && !stored));
    return kPatchOk;
}

// The first free name of "backup", "backup (2)", ... for a run's copies:
// a backup folder that is there already is the user's, left as it is.
int ChooseBackupDir(StepContext &ctx, RunJournal &run, std::string &dir)
{
    if (!run.backupDir.empty()) {
        dir = run.backupDir;
        return kPatchOk;
    }
    for (int n = 1; n < 100; ++n) {
        std::string name = n == 1 ? std::string("backup") : "backup (" + std::to_string(n) + ")";
        FileInfo info;
        if (int r = ctx.tree.Stat(name, info))
            return ctx.Fail(r, name);
        if (info.kind == EntryKind::Missing) {
            dir = name;
            return kPatchOk;
        }
    }
    return ctx.Fail(kPatchLeftoverInTheWay, "backup (99)", 0, "no free name for the backup folder");
}

int PlanBackups(StepContext &ctx, Temporaries &temps, const ApplyOptions &options, Plan &plan,
                const std::function<void(const std::vector<std::string> &)> &addDirs)
{
    if (options.run)
        if (int r = ChooseBackupDir(ctx, *options.run, plan.backupDir))
            return r;
    for (const PatchEntry *e : plan.entries) {
        if (e->op == kOpAdd)
            continue;
        const RunFile *f = options.run ? options.run->Find(e->path) : nullptr;
        if (f != nullptr && (f->backedUp || f->addedInBackup))
            continue;
        const std::string &name = NameBefore(plan, e);
        const std::string copyName = BackupPath(plan.backupDir, name);
        FileInfo copy;
        if (int r = ctx.tree.Stat(copyName, copy))
            return ctx.Fail(r, copyName);
        if (copy.kind == EntryKind::Link)
            return ctx.Fail(kPatchLinkInPath, copyName);
        // A copy that is there is never replaced: by itself, a step keeps the
        // earliest copy; a run's folder holds only what the run made.
        if (copy.kind == EntryKind::File && !options.run)
            continue;
        if (copy.kind == EntryKind::File)
            return ctx.Fail(kPatchLeftoverInTheWay, copyName);
        if (copy.kind != EntryKind::Missing)
            return ctx.Fail(kPatchDoesNotApply, copyName, 0, "something other than a file is in the way of its backup copy");
        std::vector<std::string> missing;
        if (int r = MissingParents(ctx, BackupStagedName(plan.backupDir, name), missing))
            return r;
        if (int r = CheckFree(ctx, temps, BackupStagedName(plan.backupDir, name)))
            return r;
        addDirs(missing);
        plan.backups.push_back(e);
    }
    return kPatchOk;
}

// The folders of the files the step deletes in which nothing of the patch's
// new state lies: the release has them no more. Innermost first.
std::vector<std::string> EmptiedDirs(const PatchIndex &index, const Plan &plan)
{
    std::set<std::string> needed;  // folded
    for (const PatchEntry &e : index.entries)
        if (e.op != kOpDelete)
            for (std::string d = ParentOf(e.path); !d.empty(); d = ParentOf(d))
                needed.insert(FoldName(d));
    std::set<std::string> seen;
    std::vector<std::string> gone;
    for (const PatchEntry *e : plan.entries)
        if (e->op == kOpDelete)
            for (std::string d = ParentOf(e->path); !d.empty() && !needed.count(FoldName(d)); d = ParentOf(d))
                if (seen.insert(FoldName(d)).second)
                    gone.push_back(d);
    std::stable_sort(gone.begin(), gone.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return gone;
}

int Prepare(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, Hashes &hashes, Plan &plan)
{
    std::set<std::string> dirsSeen;
    auto addDirs = [&](const std::vector<std::string> &dirs) {
        for (const std::string &d : dirs)
            if (dirsSeen.insert(d).second)
                plan.newDirs.push_back(d);
    };
    std::vector<Candidate> old;
    std::vector<std::string> names;
    if (int r = ClassifyAll(ctx, index, hashes, old, plan.later, names))
        return r;
    Temporaries temps;
    for (const Candidate &c : old) {
        const PatchEntry &e = *c.entry;
        if (!ctx.progress->Poll())
            return ctx.Fail(kPatchCancelled, e.path);
        for (const std::string &name : {StagedName(e.path), SavedName(e.path)})
            if (int r = CheckFree(ctx, temps, name))
                return r;
        bool keep = false;
        if (options.run) {
            if (int r = PlanKeep(ctx, temps, *options.run, e, keep))
                return r;
        } else if (int r = CheckFree(ctx, temps, KeptName(e.path))) {
            return r;
        }
        if (e.op == kOpAdd) {
            std::vector<std::string> missing;
            if (int r = MissingParents(ctx, e.path, missing))
                return r;
            addDirs(missing);
        }
        plan.entries.push_back(&e);
        if (c.name != e.path)
            plan.from[&e] = c.name;
        if (e.encoding == kEncDelta && &index.entries[e.base] != &e)
            plan.base[&e] = names[e.base];
        plan.readOnly.push_back(c.info.readOnly);
        plan.keep.push_back(keep);
    }
    plan.goneDirs = EmptiedDirs(index, plan);
    if (!options.backup)
        return kPatchOk;
    return PlanBackups(ctx, temps, options, plan, addDirs);
}

// What the run will know once this step is done, written before the step
// changes anything.
RunJournal NextRun(const RunJournal &run, const ApplyOptions &options, const Plan &plan)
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

Digest StepId(ByteSource &patch)
{
    Digest id{};
    if (patch.Size() >= id.size())
        patch.ReadAt(patch.Size() - id.size(), id.data(), id.size());  // the patch's checksum, already verified
    return id;
}

// The first large file found not to be its old version.
int LaterMismatch(StepContext &ctx, const Plan &plan)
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
int Execute(StepContext &ctx, Actions &actions, Hashes &hashes, const Plan &plan)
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
    std::vector<std::string> staged;
    for (auto &a : actions)
        a->StagedFiles(staged);
    // In groups, so that the caller hears from the step while the disk works.
    constexpr size_t kFlushGroup = 64;
    for (size_t from = 0; from < staged.size(); from += kFlushGroup) {
        std::vector<std::string> group(staged.begin() + static_cast<long>(from),
                                       staged.begin() + static_cast<long>(std::min(staged.size(), from + kFlushGroup)));
        std::string failed;
        if (int r = ctx.tree.FlushFiles(group, failed))
            return ctx.Fail(r, failed);
        if (!ctx.progress->Poll())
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
    return SyncAll(ctx, DirectoriesOf(actions), true);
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

int Undone(StepContext &ctx, Actions &actions, int result)
{
    int undone = Guarded(ctx, [&] { return RollBack(ctx, actions); });
    return undone == kPatchOk ? result : kPatchRecoveryFailed;
}

// The most the journal of `plan` can take, known before any of it is built.
uint64_t JournalBound(const Plan &plan)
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

int RunStep(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, const StepReporter &report)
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
    Plan plan;
    if (int r = Guarded(ctx, [&] { return Prepare(ctx, index, options, hashes, plan); }))
        return r;
    if (plan.entries.empty()) {
        progress.Finish();
        report(8, nullptr);
        return kPatchOk;
    }

    if (JournalBound(plan) > kMaxJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the step is too large for its journal");
    Actions actions;
    Journal journal;
    int r = Guarded(ctx, [&] {
        actions.reserve(plan.newDirs.size() + plan.entries.size() + plan.backups.size() + plan.goneDirs.size());
        journal.lines.reserve(actions.capacity());
        for (const std::string &d : plan.newDirs)
            actions.push_back(MakeDirAction(d));
        for (size_t i = 0; i < plan.entries.size(); ++i)
            actions.push_back(MakeEntryAction(*plan.entries[i], plan.readOnly[i], plan.keep[i],
                                              NameBefore(plan, plan.entries[i]), BaseName(plan, plan.entries[i])));
        for (const PatchEntry *e : plan.backups)
            actions.push_back(MakeBackupAction(plan.backupDir, NameBefore(plan, e), e->oldSize));
        // Last: after the commit, once the old versions in them are gone.
        for (const std::string &d : plan.goneDirs)
            actions.push_back(MakeRemoveDirAction(d));
        journal.step = StepId(*ctx.patch);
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
        return WriteJournal(ctx, journal);
    });
    if (r != kPatchOk)
        return r;

    std::unique_ptr<StepStreams> streams;
    r = Guarded(ctx, [&] {
        streams.reset(new StepStreams(*ctx.patch, index, plan.entries, &pool));
        ctx.streams = streams.get();
        return Execute(ctx, actions, hashes, plan);
    });
    if (r != kPatchOk) {
        hashes.Abandon();
        return Undone(ctx, actions, r);
    }
    // The commit is the rename of the journal.
    r = Guarded(ctx, [&] {
        int c = ctx.tree.Rename(kJournalName, kCommitName);
        if (c == kPatchOk)
            c = ctx.tree.SyncDirectory("");
        return c ? ctx.Fail(c, kCommitName) : kPatchOk;
    });
    if (r != kPatchOk)
        return Undone(ctx, actions, r);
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

int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure)
{
    StepFailure local;
    StepContext ctx{tree, &patch, nullptr, failure ? failure : &local};
    // The patch is checked whole before anything in the directory is touched.
    PatchIndex index;
    return Guarded(ctx, [&] {
        if (int r = ReadPatchIndex(patch, index))
            return ctx.Fail(r, "");
        if (int r = RecoverStep(ctx))
            return r;
        // Outside a run, a run left open is put back first.
        RunReport earlier;
        if (!options.run)
            if (int r = RecoverRun(ctx, earlier))
                return r;
        return RunStep(ctx, index, options, report);
    });
}
