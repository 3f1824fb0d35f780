// A step's copy of a file's old version in the backup folder.
#include <algorithm>
#include <set>

#include "ActionKinds.h"
#include "Progress.h"
#include "patch_result.h"

namespace {

// A copy of the old version in backup/, written under a temporary name and
// put in place after the commit.
class Backup : public StepAction {
public:
    // `recovered` marks an action rebuilt from the journal: Finish and Undo then look at the disk
    // first, because m_staged starts false whatever the earlier process did.
    Backup(const std::string &dir, const std::string &path, uint64_t size, const Digest &oldHash, bool recovered)
        : m_dir(dir), m_path(path), m_size(size), m_oldHash(oldHash), m_recovered(recovered)
    {
    }
    // Path, size and hash are what RecoveredBackup takes from the line; the backup folder is not
    // in it and has to be given again.
    JournalLine Line() const override
    {
        JournalLine line{JournalKind::Backup, m_path};
        line.oldSize = m_size;
        line.oldHash = m_oldHash;
        return line;
    }
    // Matches the bytes Stage reports through Advance as long as the file still has the size the
    // action was made with.
    uint64_t Work() const override { return m_size; }
    void Directories(std::set<std::string> &dirs) const override { dirs.insert(ParentOf(BackupPath(m_dir, m_path))); }

    // Copies without hashing; whether the copy is the right version is settled in Finish, before
    // it gets its final name.
    int Stage(StepContext &ctx) override
    {
        std::unique_ptr<InputFile> in;
        if (int r = ctx.tree.OpenRead(m_path, in))
            return ctx.Fail(r, m_path);
        const std::string staged = BackupStagedName(m_dir, m_path);
        std::unique_ptr<OutputFile> out;
        if (int r = ctx.tree.CreateNew(staged, out))
            return ctx.Fail(r, r == kPatchLeftoverInTheWay ? staged : BackupPath(m_dir, m_path));
        // Set as soon as the file exists, so that Undo also removes a copy that broke off halfway.
        m_staged = true;
        // At most 1 MiB and never empty: a 10-byte file gets 11 bytes, an empty one gets 1 and
        // skips the loop. A file of 2.5 MiB takes three rounds: 1, 1 and 0.5 MiB.
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(1 << 20, in->Size() + 1)));
        for (uint64_t at = 0, size = in->Size(); at < size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
            if (!in->ReadAt(at, buf.data(), n))
                return ctx.Fail(kPatchIoError, m_path);
            if (int r = out->Write(buf.data(), n))
                return ctx.Fail(r, BackupPath(m_dir, m_path));
            if (!ctx.progress->Advance(n))
                return ctx.Fail(kPatchCancelled, m_path);
            at += n;
        }
        // A write error may show only on closing, so the copy counts as complete only when this
        // succeeds too.
        if (int r = out->Close())
            return ctx.Fail(r, BackupPath(m_dir, m_path));
        return kPatchOk;
    }

    void StagedFiles(std::vector<std::string> &files) const override { files.push_back(BackupStagedName(m_dir, m_path)); }

    int Finish(StepContext &ctx) override
    {
        const std::string staged = BackupStagedName(m_dir, m_path), copy = BackupPath(m_dir, m_path);
        FileInfo info;
        if (m_recovered) {
            // After a crash a staged file that is gone is taken as already renamed, so the
            // clean-up can be run again.
            if (int r = StatOf(ctx, staged, info))
                return r;
            if (info.kind != EntryKind::File)
                return kPatchOk;
        }
        // Only a copy of the old version goes into the user's backup.
        bool before = false;
        if (int r = IsVersion(ctx, staged, m_size, m_oldHash, kOldHashBytes, before))
            return r;
        if (!before)
            return ctx.Fail(kPatchRestoreMismatch, copy, 0,
                            "the backup copy is not the file that was there before, so it was not put in place");
        // Never over a copy that is there: the step found none (an earlier
        // copy is kept instead of this one), so whatever came is not ours.
        if (int r = ctx.tree.Rename(staged, copy))
            return ctx.Fail(r, copy, r, "the backup copy could not be put in place");
        return kPatchOk;
    }

    // Removes the staged name and never the final one, where an earlier backup may lie.
    int Undo(StepContext &ctx) override
    {
        if (m_recovered) {
            FileInfo info;
            if (int r = StatOf(ctx, BackupStagedName(m_dir, m_path), info))
                return r;
            // Takes the place of the lost flag: with no staged file there is nothing to undo.
            m_staged = info.kind == EntryKind::File;
        }
        if (!m_staged)
            return kPatchOk;
        if (int r = ctx.tree.Remove(BackupStagedName(m_dir, m_path)))
            return ctx.Fail(kPatchRecoveryFailed, BackupStagedName(m_dir, m_path), r);
        // A second Undo then returns at once instead of failing on a file that is gone.
        m_staged = false;
        return kPatchOk;
    }

private:
    std::string m_dir;
    std::string m_path;
    uint64_t m_size;
    Digest m_oldHash;
    bool m_recovered;
    bool m_staged = false;
};

}  // namespace

std::unique_ptr<StepAction> MakeBackupAction(const std::string &backupDir, const std::string &path, uint64_t size,
                                             const Digest &oldHash)
{
    return std::unique_ptr<StepAction>(new Backup(backupDir, path, size, oldHash, false));
}

std::unique_ptr<StepAction> RecoveredBackup(const std::string &backupDir, const JournalLine &line)
{
    return std::unique_ptr<StepAction>(new Backup(backupDir, line.path, line.oldSize, line.oldHash, true));
}
