/*
 * Builds the names the engine uses beside a file and in the backup folder, reads a file's state or
 * hash, and turns journal lines back into actions. StatOf and HashOf record a failure against the
 * path through the context. IsVersion calls them in order of cost, so a file is hashed only when
 * its kind and size already fit.
 */
#include "StepActions.h"

#include <cstring>

#include "ActionKinds.h"
#include "FileHash.h"
#include "patch_result.h"

namespace {

const char kNewSuffix[] = ".vtnew~";
const char kOldSuffix[] = ".vtold~";
const char kBackupSuffix[] = ".vtbak~";
const char kKeptSuffix[] = ".vtrun~";

}  // namespace

std::string StagedName(const std::string &path) { return path + kNewSuffix; }
std::string SavedName(const std::string &path) { return path + kOldSuffix; }
std::string KeptName(const std::string &path) { return path + kKeptSuffix; }
std::string BackupPath(const std::string &backupDir, const std::string &path) { return backupDir + "/" + path; }
std::string BackupStagedName(const std::string &backupDir, const std::string &path)
{
    // "backup" and "bin/a.dll" give "backup/bin/a.dll.vtbak~", in the same directory as the final
    // copy.
    return BackupPath(backupDir, path) + kBackupSuffix;
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "bin/x/a" gives "bin/x"; a path without a slash gives the empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int StatOf(StepContext &ctx, const std::string &path, FileInfo &info)
{
    int r = ctx.tree.Stat(path, info);
    return r ? ctx.Fail(r, path) : kPatchOk;
}

int HashOf(StepContext &ctx, const std::string &path, Digest &digest)
{
    std::unique_ptr<InputFile> f;
    if (int r = ctx.tree.OpenRead(path, f))
        return ctx.Fail(r, path);
    int r = HashWholeFile(*f, digest);
    return r ? ctx.Fail(r, path) : kPatchOk;
}

int IsVersion(StepContext &ctx, const std::string &path, uint64_t size, const Digest &hash, size_t hashBytes,
              bool &same)
{
    same = false;
    FileInfo info;
    if (int r = StatOf(ctx, path, info))
        return r;
    // A missing file or another size is an answer, not a failure: `same` stays false.
    if (info.kind != EntryKind::File || info.size != size)
        return kPatchOk;
    Digest d;
    if (int r = HashOf(ctx, path, d))
        return r;
    // `hashBytes` must not exceed the digest's length, as both sides are read that far.
    same = memcmp(d.data(), hash.data(), hashBytes) == 0;
    return kPatchOk;
}

std::unique_ptr<StepAction> RecoveredAction(const Journal &journal, const JournalLine &line)
{
    switch (line.kind) {
    case JournalKind::MakeDir: return RecoveredMakeDir(line.path);
    case JournalKind::Backup: return RecoveredBackup(journal.backupDir, line);
    case JournalKind::RemoveDir: return MakeRemoveDirAction(line.path);
    case JournalKind::Add:
    case JournalKind::Replace:
    case JournalKind::Delete: break;
    }
    return RecoveredEntryAction(line);
}
