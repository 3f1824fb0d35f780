#include "Apply.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "Journal.h"
#include "Progress.h"
#include "Sha256.h"
#include "StepActions.h"
#include "patch_result.h"

const char kJournalName[] = ".vtpatch.journal";
const char kCommitName[] = ".vtpatch.commit";

namespace {

const char kJournalTemp[] = ".vtpatch.journal.tmp";

std::mutex s_backupMutex;
std::set<std::string> s_backedUp;  // scope + '\n' + path

using Actions = std::vector<std::unique_ptr<StepAction>>;

int ReadWholeFile(StepContext &ctx, const std::string &path, std::string &text)
{
    FileInfo info;
    if (int r = ctx.tree.Stat(path, info))
        return ctx.Fail(r, path);
    if (info.kind != EntryKind::File)
        return ctx.Fail(kPatchBadJournal, path, 0, "it is not a plain file");
    std::unique_ptr<InputFile> f;
    if (int r = ctx.tree.OpenRead(path, f))
        return ctx.Fail(r == kPatchLinkInPath ? kPatchBadJournal : r, path, r);
    if (f->Size() > kMaxJournalBytes)
        return ctx.Fail(kPatchBadJournal, path, 0, "larger than any step can need");
    text.assign(static_cast<size_t>(f->Size()), '\0');
    if (!text.empty() && !f->ReadAt(0, &text[0], text.size()))
        return ctx.Fail(kPatchIoError, path);
    return kPatchOk;
}

int LoadJournal(StepContext &ctx, const std::string &path, Journal &journal)
{
    std::string text, why;
    if (int r = ReadWholeFile(ctx, path, text))
        return r;
    if (!ParseJournal(text, journal, why))
        return ctx.Fail(kPatchBadJournal, path, 0, why);
    return kPatchOk;
}

// Flushes the directories that still exist (a rollback removes those the
// step made).
int SyncAll(StepContext &ctx, const std::set<std::string> &dirs)
{
    for (const std::string &d : dirs) {
        FileInfo info;
        if (!d.empty() && (ctx.tree.Stat(d, info) != kPatchOk || info.kind != EntryKind::Directory))
            continue;
        if (int r = ctx.tree.SyncDirectory(d))
            return ctx.Fail(r, d);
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
    if (int r = SyncAll(ctx, DirectoriesOf(actions)))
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
    for (auto &a : actions)
        if (int r = a->Finish(ctx))
            return kPatchCleanupPending;
    if (SyncAll(ctx, DirectoriesOf(actions)) != kPatchOk || ctx.tree.Remove(kCommitName) != kPatchOk ||
        ctx.tree.SyncDirectory("") != kPatchOk)
        return ctx.Fail(kPatchCleanupPending, kCommitName, kPatchIoError);
    return kPatchOk;
}

Actions FromJournal(const Journal &journal)
{
    Actions actions;
    for (const JournalLine &line : journal.lines)
        actions.push_back(RecoveredAction(line));
    return actions;
}

int Recover(StepContext &ctx)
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

int WriteJournal(StepContext &ctx, const Journal &journal)
{
    const std::string text = FormatJournal(journal);
    if (text.size() > kMaxJournalBytes)
        return ctx.Fail(kPatchTooLarge, "", 0, "the step is too large for its journal");
    std::unique_ptr<OutputFile> f;
    if (int r = ctx.tree.CreateNew(kJournalTemp, f))
        return ctx.Fail(r, kJournalTemp);
    int r = f->Write(text.data(), text.size());
    if (r == kPatchOk)
        r = f->Commit();
    f.reset();
    if (r == kPatchOk)
        r = ctx.tree.Rename(kJournalTemp, kJournalName);
    if (r == kPatchOk)
        r = ctx.tree.SyncDirectory("");
    if (r != kPatchOk) {
        ctx.tree.Remove(kJournalTemp);  // the step stops with `r` whatever this gives
        return ctx.Fail(r, kJournalName);
    }
    return kPatchOk;
}

enum class State { Old, New, Neither };

int HashFile(StepContext &ctx, const std::string &path, Digest &digest)
{
    std::unique_ptr<InputFile> f;
    if (int r = ctx.tree.OpenRead(path, f))
        return ctx.Fail(r, path);
    Sha256 h;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(1 << 20, f->Size() + 1)));
    for (uint64_t at = 0, size = f->Size(); at < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        if (!f->ReadAt(at, buf.data(), n))
            return ctx.Fail(kPatchIoError, path);
        h.Update(buf.data(), n);
        if (!ctx.progress->Advance(n))
            return ctx.Fail(kPatchCancelled, path);
        at += n;
    }
    digest = h.Final();
    return kPatchOk;
}

// The file's state against the entry, from its size and hash.
int Classify(StepContext &ctx, const PatchEntry &e, const FileInfo &info, State &state)
{
    state = State::Neither;
    if (info.kind == EntryKind::Link)
        return ctx.Fail(kPatchLinkInPath, e.path);
    if (info.parentBlocked)
        return kPatchOk;
    if (info.kind == EntryKind::Missing) {
        state = e.op == kOpAdd ? State::Old : e.op == kOpDelete ? State::New : State::Neither;
        return kPatchOk;
    }
    if (info.kind != EntryKind::File)
        return kPatchOk;
    bool maybeOld = e.op != kOpAdd && info.size == e.oldSize;
    bool maybeNew = e.op != kOpDelete && info.size == e.newSize;
    if (!maybeOld && !maybeNew)
        return kPatchOk;
    Digest d;
    if (int r = HashFile(ctx, e.path, d))
        return r;
    if (maybeOld && d == e.oldHash)
        state = State::Old;
    else if (maybeNew && d == e.newHash)
        state = State::New;
    return kPatchOk;
}

// None of the engine's own names may be taken: whatever is there is listed by
// no journal, so it is not the engine's to remove or to restore.
int CheckFree(StepContext &ctx, const std::string &name)
{
    FileInfo info;
    if (int r = ctx.tree.Stat(name, info))
        return ctx.Fail(r, name);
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
    std::vector<std::string> backups;          // entry paths to copy to backup/
    std::vector<uint64_t> backupSizes;
    std::vector<std::string> newDirs;          // outermost first
};

int Prepare(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, Plan &plan)
{
    std::set<std::string> dirsSeen;
    auto addDirs = [&](const std::vector<std::string> &dirs) {
        for (const std::string &d : dirs)
            if (dirsSeen.insert(d).second)
                plan.newDirs.push_back(d);
    };
    for (const PatchEntry &e : index.entries) {
        if (!ctx.progress->Item(e.path))
            return ctx.Fail(kPatchCancelled, e.path);
        FileInfo info;
        if (int r = ctx.tree.Stat(e.path, info))
            return ctx.Fail(r, e.path);
        State state;
        if (int r = Classify(ctx, e, info, state))
            return r;
        if (state == State::Neither)
            return ctx.Fail(kPatchDoesNotApply, e.path);
        if (state == State::New)
            continue;
        for (const std::string &name : {StagedName(e.path), SavedName(e.path)})
            if (int r = CheckFree(ctx, name))
                return r;
        if (e.op == kOpAdd) {
            std::vector<std::string> missing;
            if (int r = MissingParents(ctx, e.path, missing))
                return r;
            addDirs(missing);
        }
        plan.entries.push_back(&e);
        plan.readOnly.push_back(info.readOnly);
    }
    if (!options.backup)
        return kPatchOk;
    std::lock_guard<std::mutex> lock(s_backupMutex);
    for (const PatchEntry *e : plan.entries) {
        if (e->op == kOpAdd || s_backedUp.count(options.backupScope + '\n' + e->path))
            continue;
        std::vector<std::string> missing;
        if (int r = MissingParents(ctx, BackupStagedName(e->path), missing))
            return r;
        if (int r = CheckFree(ctx, BackupStagedName(e->path)))
            return r;
        FileInfo copy;
        if (int r = ctx.tree.Stat(BackupPath(e->path), copy))
            return ctx.Fail(r, BackupPath(e->path));
        if (copy.kind == EntryKind::Link)
            return ctx.Fail(kPatchLinkInPath, BackupPath(e->path));
        if (copy.kind != EntryKind::Missing && copy.kind != EntryKind::File)
            return ctx.Fail(kPatchDoesNotApply, BackupPath(e->path), 0, "something other than a file is in the way of its backup copy");
        addDirs(missing);
        plan.backups.push_back(e->path);
        plan.backupSizes.push_back(e->oldSize);
    }
    return kPatchOk;
}

Digest StepId(ByteSource &patch)
{
    Digest id{};
    if (patch.Size() >= id.size())
        patch.ReadAt(patch.Size() - id.size(), id.data(), id.size());  // the patch's checksum, already verified
    return id;
}

int Execute(StepContext &ctx, Actions &actions)
{
    for (auto &a : actions)
        if (int r = a->Stage(ctx))
            return r;
    for (auto &a : actions)
        if (int r = a->Swap(ctx))
            return r;
    return SyncAll(ctx, DirectoriesOf(actions));
}

int RunStep(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, const StepReporter &report)
{
    if (!report(8, nullptr))
        return ctx.Fail(kPatchCancelled, "");
    uint64_t total = 0;
    for (const PatchEntry &e : index.entries)
        total += std::max(e.oldSize, e.newSize) + e.newSize + (options.backup ? e.oldSize : 0);
    Progress progress(report, total);
    ctx.progress = &progress;

    Plan plan;
    if (int r = Prepare(ctx, index, options, plan))
        return r;
    if (plan.entries.empty()) {
        progress.Finish();
        report(8, nullptr);
        return kPatchOk;
    }

    Actions actions;
    for (const std::string &d : plan.newDirs)
        actions.push_back(MakeDirAction(d));
    for (size_t i = 0; i < plan.entries.size(); ++i)
        actions.push_back(MakeEntryAction(*plan.entries[i], plan.readOnly[i]));
    for (size_t i = 0; i < plan.backups.size(); ++i)
        actions.push_back(MakeBackupAction(plan.backups[i], plan.backupSizes[i]));
    Journal journal;
    journal.step = StepId(*ctx.patch);
    for (const auto &a : actions)
        journal.lines.push_back(a->Line());
    if (int r = WriteJournal(ctx, journal))
        return r;

    if (int r = Execute(ctx, actions)) {
        int undone = RollBack(ctx, actions);
        return undone == kPatchOk ? r : kPatchRecoveryFailed;
    }
    // The commit is the rename of the journal.
    int r = ctx.tree.Rename(kJournalName, kCommitName);
    if (r == kPatchOk)
        r = ctx.tree.SyncDirectory("");
    if (r != kPatchOk) {
        ctx.Fail(r, kCommitName);
        int undone = RollBack(ctx, actions);
        return undone == kPatchOk ? r : kPatchRecoveryFailed;
    }
    if (int cleanup = RollForward(ctx, actions))
        return cleanup;
    {
        std::lock_guard<std::mutex> lock(s_backupMutex);
        for (const std::string &b : plan.backups)
            s_backedUp.insert(options.backupScope + '\n' + b);
    }
    progress.Finish();
    report(8, nullptr);
    return kPatchOk;
}

}  // namespace

void ForgetBackups()
{
    std::lock_guard<std::mutex> lock(s_backupMutex);
    s_backedUp.clear();
}

int RecoverDirectory(FileTree &tree, StepFailure *failure)
{
    StepFailure local;
    StepContext ctx{tree, nullptr, nullptr, failure ? failure : &local};
    return Recover(ctx);
}

int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure)
{
    StepFailure local;
    StepContext ctx{tree, &patch, nullptr, failure ? failure : &local};
    // The patch is checked whole before anything in the directory is touched.
    PatchIndex index;
    if (int r = ReadPatchIndex(patch, index))
        return ctx.Fail(r, "");
    if (int r = Recover(ctx))
        return r;
    return RunStep(ctx, index, options, report);
}
