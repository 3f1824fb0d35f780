#include "Run.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "CurrentJournals.h"
#include "JournalFile.h"
#include "StepRecovery.h"
#include "patch_result.h"

namespace {

// Whether the file at `path` is one of `versions`; a plain file only. A
// version the run knows from a patch's old hash is told by that hash's bytes
// (`hashBytes`), the rest of it being 0.
int IsOneOf(StepContext &ctx, const std::string &path, const std::vector<RunVersion> &versions, bool &match,
            size_t hashBytes = sizeof(Digest))
{
    match = false;
    FileInfo info;
    if (int r = StatOf(ctx, path, info))
        return r;
    bool sized = false;
    for (const RunVersion &v : versions)
        sized = sized || v.size == info.size;
    if (info.kind != EntryKind::File || !sized)
        return kPatchOk;
    Digest d;
    if (int r = HashOf(ctx, path, d))
        return r;
    for (const RunVersion &v : versions)
        match = match || (v.size == info.size && memcmp(v.hash.data(), d.data(), hashBytes) == 0);
    return kPatchOk;
}

// A run's journal is acted on only when it is this engine's, for this
// folder, and the one the engine's record names.
int LoadRun(StepContext &ctx, const char *name, const CurrentJournal &current, RunJournal &run)
{
    return LoadJournalFile(ctx, name, kMaxRunJournalBytes, current, ParseRunJournal, run);
}

// Whether `text` is the journal a run begins with, or cut from it while it
// was written: its head and end, naming nothing the run could have done.
bool AtMostABeginning(const std::string &text)
{
    static const char *const kLines[] = {"VTR3", "key ", "folder ", "id ", "end "};
    size_t at = 0;
    for (const char *word : kLines) {
        if (at == text.size())
            return true;
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        const size_t n = std::min(line.size(), std::strlen(word));
        if (line.compare(0, n, word, n) != 0)
            return false;
        if (nl == std::string::npos)
            return true;
        at = nl + 1;
    }
    return at == text.size();
}

// A run's journal at its temporary name that no record names goes only when
// it names nothing: a run's first journal, never put in place. A cut while a
// journal is replaced leaves one that lists the run's files at that name
// alone, which another engine (an elevated one keeps another key) must refuse
// as at the journal's name.
int CheckBegun(StepContext &ctx)
{
    std::string text, why, folder;
    Digest key;
    RunJournal run;
    if (int r = ReadJournalFile(ctx, kRunTemp, kMaxRunJournalBytes, text))
        return r;
    if (AtMostABeginning(text))
        return kPatchOk;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    if (!ParseRunJournal(text, key, run, why))
        return RefuseJournal(ctx, kRunTemp, text, key, why);
    if (int r = FolderIdentity(ctx, folder))
        return r;
    if (run.head.folder != folder)
        return ctx.Fail(kPatchJournalNotCurrent, kRunTemp, 0, "written for another folder");
    return ctx.Fail(kPatchJournalNotCurrent, kRunTemp, 0, "left from an earlier update, not the one to finish now");
}

// The first of `names` that is there and is the current journal; `found`
// null when none is. The reason recorded is the first one's that is there.
int LoadCurrentRun(StepContext &ctx, std::initializer_list<std::pair<const char *, const FileInfo *>> names,
                   const CurrentJournal &current, RunJournal &run, const char *&found)
{
    found = nullptr;
    StepFailure first;
    int refused = kPatchOk;
    for (const auto &[name, info] : names) {
        if (info->kind == EntryKind::Missing)
            continue;
        StepFailure local;
        int r;
        {
            FailureScope scope(ctx, local);
            r = LoadRun(ctx, name, current, run);
        }
        if (r == kPatchOk) {
            found = name;
            return kPatchOk;
        }
        if (refused == kPatchOk) {
            refused = r;
            first = local;
        }
    }
    if (refused != kPatchOk && ctx.failure)
        *ctx.failure = first;
    return refused;
}

// The directories whose entries ending a run changes.
std::set<std::string> DirectoriesOf(const RunJournal &run)
{
    std::set<std::string> dirs{""};
    for (const RunFile &f : run.files) {
        dirs.insert(ParentOf(f.path));
        if (f.backedUp)
            dirs.insert(ParentOf(BackupPath(run.backupDir, f.path)));
    }
    for (const std::string &d : run.dirs)
        dirs.insert(ParentOf(d));
    for (const std::string &d : run.gone)
        dirs.insert(ParentOf(d));
    return dirs;
}

// The run's gone folders, outermost first.
std::vector<std::string> GoneOutermostFirst(const RunJournal &run)
{
    std::vector<std::string> gone = run.gone;
    std::stable_sort(gone.begin(), gone.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    return gone;
}

int SyncPresent(StepContext &ctx, const std::set<std::string> &dirs)
{
    std::vector<std::string> present;
    for (const std::string &d : dirs) {
        FileInfo info;
        if (d.empty() || (ctx.tree.Stat(d, info) == kPatchOk && info.kind == EntryKind::Directory))
            present.push_back(d);
    }
    std::string failed;
    if (int r = ctx.tree.SyncDirectories(present, failed))
        return ctx.Fail(r, failed);
    return kPatchOk;
}

// Whether the journal at `name` is the one the record names.
bool IsCurrent(StepContext &ctx, const char *name, const CurrentJournals &current)
{
    FileInfo info;
    if (ctx.tree.Stat(name, info) != kPatchOk || info.kind != EntryKind::File)
        return false;
    StepFailure local;
    FailureScope scope(ctx, local);
    std::string text;
    Digest seal;
    return ReadJournalFile(ctx, name, kMaxRunJournalBytes, text) == kPatchOk && SealOf(text, seal) &&
           current.run.Names(seal);
}

// The run's journal goes last, at whichever name it has (the others before
// it), and the record of it after it: until then a crash leaves it to be
// acted on again, and each action below can be taken again.
int RemoveRunFiles(StepContext &ctx)
{
    CurrentJournals current;
    if (int r = ReadCurrentJournals(ctx, current))
        return r;
    std::vector<const char *> last;
    for (const char *n : {kRunTemp, kRunName, kRunEndName}) {
        if (IsCurrent(ctx, n, current))
            last.push_back(n);
        else if (int r = ctx.tree.Remove(n))
            return ctx.Fail(r, n);
    }
    for (const char *n : last)
        if (int r = ctx.tree.Remove(n))
            return ctx.Fail(r, n);
    if (ctx.tree.SyncDirectory(""))
        return ctx.Fail(kPatchIoError, kRunName);
    return SetCurrentRun(ctx, JournalPhase::None);
}

// The name `path` has now, in whatever letter case a step of the run left
// it: `path` itself when nothing is there.
int NameNow(StepContext &ctx, const std::string &path, std::string &name)
{
    if (int r = ctx.tree.Spelling(path, name))
        return ctx.Fail(r, path);
    if (name.empty())
        name = path;
    return kPatchOk;
}

// One file back to its version from before the run, under its name from
// before the run. False when it could not be now; the reason is recorded.
int PutBack(StepContext &ctx, const RunFile &f, RunReport &report)
{
    FileInfo kept, now;
    std::string nowName, keptName;
    if (int r = NameNow(ctx, f.path, nowName))
        return r;
    if (int r = StatOf(ctx, nowName, now))
        return r;
    if (f.existed) {
        if (int r = NameNow(ctx, KeptName(f.path), keptName))
            return r;
        if (int r = StatOf(ctx, keptName, kept))
            return r;
        // Never moved: no step that changed it was committed, or it is back.
        if (kept.kind == EntryKind::Missing)
            return kPatchOk;
        if (kept.kind != EntryKind::File)
            return ctx.Fail(kPatchLeftoverInTheWay, keptName);
        // Only the version that was there before the run goes back.
        bool before = false;
        if (int r = IsOneOf(ctx, keptName, {f.before}, before, kOldHashBytes))
            return r;
        if (!before)
            return ctx.Fail(kPatchRestoreMismatch, f.path, 0,
                            "its copy kept by the update is not the file that was there before, so it was not put back");
        if (now.kind != EntryKind::Missing) {
            bool ours = false;
            if (int r = IsOneOf(ctx, nowName, f.wrote, ours))
                return r;
            if (!ours)
                return ctx.Fail(kPatchRecoveryFailed, f.path, 0, "the file was changed during the update");
            if (int r = ctx.tree.Remove(nowName))
                return ctx.Fail(r, f.path);
        }
        if (int r = ctx.tree.Rename(keptName, f.path))
            return ctx.Fail(r, f.path);
        report.Add("restored", f.path);
        return kPatchOk;
    }
    if (now.kind == EntryKind::Missing)
        return kPatchOk;
    bool ours = false;
    if (int r = IsOneOf(ctx, nowName, f.wrote, ours))
        return r;
    if (!ours) {
        // Not what the run wrote: someone else's, which stays.
        report.Add("kept", f.path);
        return kPatchOk;
    }
    if (int r = ctx.tree.Remove(nowName))
        return ctx.Fail(r, f.path);
    report.Add("removed", f.path);
    return kPatchOk;
}

int Undo(StepContext &ctx, const RunJournal &run, RunReport &report)
{
    // The folder the run's copies went to, which goes with them.
    if (!run.backupDir.empty())
        report.Add("backup", run.backupDir);
    int first = kPatchOk;
    // The folders steps removed come back first: files go back into them.
    for (const std::string &d : GoneOutermostFirst(run)) {
        FileInfo info;
        if (int r = StatOf(ctx, d, info))
            return ctx.Fail(kPatchUndoPending, d, r);
        if (info.kind == EntryKind::Missing && ctx.tree.MakeDirectory(d) != kPatchOk && first == kPatchOk)
            first = ctx.Fail(kPatchUndoPending, d, kPatchIoError, "a folder the update removed could not be made again");
    }
    for (auto it = run.files.rbegin(); it != run.files.rend(); ++it) {
        StepFailure local;
        int r;
        {
            // Given back on a throw too: the catch-all above records into
            // ctx.failure once this frame is gone.
            FailureScope scope(ctx, local);
            r = PutBack(ctx, *it, report);
        }
        if (r != kPatchOk) {
            // The rest is put back all the same; this one waits. A copy that
            // is not what was kept never goes back, which the result says.
            report.Add("unfinished", it->path);
            if (first == kPatchOk || (r == kPatchRestoreMismatch && first != kPatchRestoreMismatch)) {
                first = r;
                if (ctx.failure)
                    *ctx.failure = StepFailure();
                ctx.Fail(r == kPatchRestoreMismatch ? r : kPatchUndoPending,
                         local.path.empty() ? it->path : local.path, local.cause, local.detail);
            }
        }
    }
    for (const RunFile &f : run.files) {
        if (!f.backedUp)
            continue;
        const std::string copy = BackupPath(run.backupDir, f.path);
        bool ours = false;
        if (IsOneOf(ctx, copy, {f.backup}, ours, kOldHashBytes) != kPatchOk)
            return kPatchUndoPending;
        if (ours && ctx.tree.Remove(copy) != kPatchOk && first == kPatchOk)
            first = ctx.Fail(kPatchUndoPending, copy, kPatchIoError);
    }
    // Innermost first; a directory that holds anything not the run's stays.
    for (auto it = run.dirs.rbegin(); it != run.dirs.rend(); ++it) {
        FileInfo info;
        if (StatOf(ctx, *it, info) == kPatchOk && info.kind == EntryKind::Directory)
            ctx.tree.RemoveDir(*it);
    }
    if (int r = SyncPresent(ctx, DirectoriesOf(run)))
        return ctx.Fail(kPatchUndoPending, "", r);
    if (first != kPatchOk)
        return first == kPatchRestoreMismatch ? first : kPatchUndoPending;
    if (RemoveRunFiles(ctx) != kPatchOk)
        return kPatchUndoPending;
    return kPatchOk;
}

int FinishCommit(StepContext &ctx, const RunJournal &run)
{
    if (int r = RecoverStep(ctx))
        return r == kPatchCleanupPending ? r : ctx.Fail(kPatchCleanupPending, "", r);
    int first = kPatchOk;
    for (const RunFile &f : run.files) {
        if (!f.existed)
            continue;
        FileInfo info;
        std::string keptName;
        if (NameNow(ctx, KeptName(f.path), keptName) != kPatchOk || StatOf(ctx, keptName, info) != kPatchOk)
            return kPatchCleanupPending;
        // Only the copy the run kept goes; anything else at its name is not
        // the engine's to remove.
        bool ours = false;
        if (info.kind == EntryKind::File && IsOneOf(ctx, keptName, {f.before}, ours, kOldHashBytes) != kPatchOk)
            return kPatchCleanupPending;
        if (ours && ctx.tree.Remove(keptName) != kPatchOk && first == kPatchOk)
            first = ctx.Fail(kPatchCleanupPending, f.path, kPatchIoError, "its old version could not be removed");
    }
    if (first != kPatchOk)
        return first;
    // Folders the run's steps emptied, held open by what was kept: innermost
    // first, each only when it holds nothing.
    const std::vector<std::string> gone = GoneOutermostFirst(run);
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        FileInfo info;
        if (StatOf(ctx, *it, info) != kPatchOk)
            return kPatchCleanupPending;
        if (info.kind == EntryKind::Directory)
            ctx.tree.RemoveDir(*it);  // refused when it holds anything: it stays
    }
    if (SyncPresent(ctx, DirectoriesOf(run)) != kPatchOk || RemoveRunFiles(ctx) != kPatchOk)
        return ctx.Fail(kPatchCleanupPending, kRunEndName, kPatchIoError);
    return kPatchOk;
}

struct ContextOf {
    StepFailure local;
    StepContext ctx;
    ContextOf(FileTree &tree, StepFailure *failure) : ctx{tree, nullptr, nullptr, failure ? failure : &local} {}
};

}  // namespace

int RecoverRun(StepContext &ctx, RunReport &report)
{
    FileInfo open, ended, temp;
    for (auto [name, info] : {std::make_pair(kRunName, &open), std::make_pair(kRunEndName, &ended),
                              std::make_pair(kRunTemp, &temp)})
        if (int r = StatOf(ctx, name, *info))
            return r;
    if (open.kind != EntryKind::Missing && ended.kind != EntryKind::Missing)
        return ctx.Fail(kPatchBadJournal, kRunEndName, 0, "an open and an ended update side by side");
    CurrentJournals current;
    if (int r = ReadCurrentJournals(ctx, current))
        return r;
    RunJournal run;
    const char *found = nullptr;
    if (current.run.phase == JournalPhase::None) {
        // No run of this folder is open: a journal here is someone's copy,
        // refused for what it is; so is a temporary one, unless it is of a
        // run whose journal was never put in place.
        if (int r = LoadCurrentRun(ctx, {{kRunName, &open}, {kRunEndName, &ended}}, current.run, run, found))
            return r;
        if (temp.kind == EntryKind::Missing)
            return kPatchOk;
        if (temp.kind == EntryKind::Directory)
            return ctx.Fail(kPatchLeftoverInTheWay, kRunTemp);
        if (int r = CheckBegun(ctx))
            return r;
        return ctx.tree.Remove(kRunTemp) ? ctx.Fail(kPatchRecoveryFailed, kRunTemp) : kPatchOk;
    }
    // Committed once the record says so: from then on the run is finished,
    // at whichever name its journal has; until then it is only undone.
    const bool done = current.run.phase == JournalPhase::Done;
    int r = done ? LoadCurrentRun(ctx, {{kRunEndName, &ended}, {kRunName, &open}}, current.run, run, found)
                 : LoadCurrentRun(ctx, {{kRunName, &open}, {kRunTemp, &temp}}, current.run, run, found);
    if (r == kPatchOk && found == nullptr && !done && ended.kind != EntryKind::Missing)
        r = LoadCurrentRun(ctx, {{kRunEndName, &ended}}, CurrentJournal(), run, found);
    if (r != kPatchOk)
        return r;
    // The record may outlive the run's files by a moment: the run had ended.
    if (found == nullptr) {
        if (temp.kind != EntryKind::Missing && ctx.tree.Remove(kRunTemp) != kPatchOk)
            return ctx.Fail(kPatchRecoveryFailed, kRunTemp);
        return SetCurrentRun(ctx, JournalPhase::None);
    }
    return done ? FinishCommit(ctx, run) : Undo(ctx, run, report);
}

int BeginRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure)
{
    ContextOf c(tree, failure);
    run = RunJournal();
    if (int r = RecoverStep(c.ctx))
        return r;
    if (int r = RecoverRun(c.ctx, report))
        return r;
    Digest key, seal;
    std::string folder;
    if (int r = JournalKeyOf(c.ctx, key))
        return r;
    if (int r = FolderIdentity(c.ctx, folder))
        return r;
    if (!NewJournalHead(key, folder, run.head))
        return c.ctx.Fail(kPatchKeyUnsafe, "", 0, "the system gives no random numbers");
    const std::string text = FormatRunJournal(run, key);
    if (!SealOf(text, seal))
        return c.ctx.Fail(kPatchInternalError, "");
    return WriteJournalFile(c.ctx, kRunTemp, kRunName, text,
                            [&] { return SetCurrentRun(c.ctx, JournalPhase::Open, seal); });
}

int CommitRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure)
{
    ContextOf c(tree, failure);
    // A step of the run still to be finished or rolled back is, first.
    if (int r = RecoverStep(c.ctx))
        return r;
    // The commit is the record's saying so; the rename of the run's journal
    // shows it, and the clean-up takes the journal away at either name.
    CurrentJournals current;
    if (int r = ReadCurrentJournals(c.ctx, current))
        return r;
    if (current.run.phase != JournalPhase::Open)
        return c.ctx.Fail(kPatchJournalNotCurrent, kRunName, 0, "the engine has no record of this update");
    if (int r = SetCurrentRun(c.ctx, JournalPhase::Done, current.run.seal))
        return r;
    if (tree.Rename(kRunName, kRunEndName) == kPatchOk)
        tree.SyncDirectory("");  // the clean-up flushes the directory again
    if (!run.backupDir.empty())
        report.Add("backup", run.backupDir);
    return FinishCommit(c.ctx, run);
}

int UndoRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure)
{
    ContextOf c(tree, failure);
    if (int r = RecoverStep(c.ctx))
        return c.ctx.Fail(kPatchUndoPending, "", r);
    return Undo(c.ctx, run, report);
}
