#include "StepPlan.h"

#include <algorithm>
#include <functional>
#include <set>

#include "FolderRemoval.h"
#include "PathRules.h"
#include "Progress.h"
#include "RunJournal.h"
#include "patch_result.h"

namespace {

enum class State { Old, New, Neither };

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
        if (IsDelta(e.encoding) && names[e.base].empty())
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

int PlanBackups(StepContext &ctx, Temporaries &temps, const ApplyOptions &options, StepPlan &plan,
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

}  // namespace

// The name the entry's file has before the step.
const std::string &NameBefore(const StepPlan &plan, const PatchEntry *e)
{
    auto it = plan.from.find(e);
    return it == plan.from.end() ? e->path : it->second;
}

// The file a delta reads: its own, or another entry's.
const std::string &BaseName(const StepPlan &plan, const PatchEntry *e)
{
    auto it = plan.base.find(e);
    return it == plan.base.end() ? NameBefore(plan, e) : it->second;
}

int PlanStep(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, Hashes &hashes, StepPlan &plan)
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
        if (IsDelta(e.encoding) && &index.entries[e.base] != &e)
            plan.base[&e] = names[e.base];
        plan.readOnly.push_back(c.info.readOnly);
        plan.keep.push_back(keep);
    }
    plan.goneDirs = EmptiedDirs(index, plan.entries);
    if (!options.backup)
        return kPatchOk;
    return PlanBackups(ctx, temps, options, plan, addDirs);
}
