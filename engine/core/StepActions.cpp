#include "StepActions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Delta.h"
#include "FileHash.h"
#include "Sha256.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

const char kNewSuffix[] = ".vtnew~";
const char kOldSuffix[] = ".vtold~";
const char kBackupSuffix[] = ".vtbak~";
const char kKeptSuffix[] = ".vtrun~";

bool Present(EntryKind kind) { return kind != EntryKind::Missing; }

int StatOf(StepContext &ctx, const std::string &path, FileInfo &info)
{
    int r = ctx.tree.Stat(path, info);
    return r ? ctx.Fail(r, path) : kPatchOk;
}

// Whether the file at `path` is exactly the given version.
int IsVersion(StepContext &ctx, const std::string &path, uint64_t size, const Digest &hash, bool &same)
{
    same = false;
    FileInfo info;
    if (int r = StatOf(ctx, path, info))
        return r;
    if (info.kind != EntryKind::File || info.size != size)
        return kPatchOk;
    std::unique_ptr<InputFile> f;
    if (int r = ctx.tree.OpenRead(path, f))
        return ctx.Fail(r, path);
    Digest d;
    if (int r = HashWholeFile(*f, d))
        return ctx.Fail(r, path);
    same = d == hash;
    return kPatchOk;
}

// The decoder hands over many short pieces; the file gets few large writes,
// and the hash, on another thread, sees large pieces too, which it takes much
// faster. The writes stay on this thread, as every call on the tree does.
class HashedWriter {
public:
    HashedWriter(OutputFile &out, SerialLane &lane, Progress &progress, std::vector<std::vector<uint8_t>> &buffers)
        : m_out(out), m_lane(lane), m_progress(progress), m_free(buffers)
    {
        m_free.resize(lane.Parallel() ? kBuffers : 1);
        for (auto &b : m_free)
            b.clear();
        m_current = &m_free[0];
    }
    // The lane's tasks use this writer's hash and buffers.
    ~HashedWriter() { m_lane.Drain(); }

    int Write(const uint8_t *data, size_t size)
    {
        while (size > 0) {
            if (m_current->capacity() < kSize)
                m_current->reserve(kSize);
            size_t take = std::min(size, kSize - m_current->size());
            m_current->insert(m_current->end(), data, data + take);
            data += take;
            size -= take;
            if (m_current->size() == kSize)
                if (int r = Emit())
                    return r;
        }
        return kPatchOk;
    }

    // What was written so far: from the file, and from the buffer not yet
    // written to it.
    int ReadBack(uint64_t offset, uint8_t *data, size_t size)
    {
        if (offset > m_written + m_current->size() || size > m_written + m_current->size() - offset)
            return kPatchInternalError;
        if (offset < m_written) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_written - offset));
            if (int r = m_out.ReadAt(offset, data, n))
                return r;
            data += n;
            offset += n;
            size -= n;
        }
        if (size > 0)
            memcpy(data, m_current->data() + (offset - m_written), size);
        return kPatchOk;
    }

    int Finish(uint64_t &written, Digest &digest)
    {
        if (int r = Emit())
            return r;
        if (!m_lane.WaitUntil(0, [this] { return m_progress.Poll(); }))
            return kPatchCancelled;
        // A hash that could not be taken is that failure, not a wrong file.
        if (int r = m_lane.Result())
            return r;
        written = m_written;
        digest = m_hash.Final();
        return kPatchOk;
    }

private:
    static constexpr size_t kSize = 1 << 20;
    static constexpr size_t kBuffers = 3;

    int Emit()
    {
        if (m_current->empty())
            return kPatchOk;
        if (int r = m_out.Write(m_current->data(), m_current->size()))
            return r;
        m_written += m_current->size();
        std::vector<uint8_t> *buf = m_current;
        m_lane.Post([this, buf] {
            m_hash.Update(buf->data(), buf->size());
            buf->clear();
        });
        // The next buffer is one the hash is done with.
        if (!m_lane.WaitUntil(m_free.size() - 1, [this] { return m_progress.Poll(); }))
            return kPatchCancelled;
        m_next = (m_next + 1) % m_free.size();
        m_current = &m_free[m_next];
        return kPatchOk;
    }

    OutputFile &m_out;
    SerialLane &m_lane;
    Progress &m_progress;
    Sha256 m_hash;
    std::vector<std::vector<uint8_t>> &m_free;
    std::vector<uint8_t> *m_current;
    size_t m_next = 0;
    uint64_t m_written = 0;
};

// A directory the step makes, recorded before it is made.
class MakeDir : public StepAction {
public:
    MakeDir(const std::string &path, bool recovered) : m_path(path), m_made(recovered) {}
    JournalLine Line() const override { return {JournalKind::MakeDir, m_path}; }
    int Stage(StepContext &ctx) override
    {
        if (int r = ctx.tree.MakeDirectory(m_path))
            return ctx.Fail(r, m_path);
        m_made = true;
        return kPatchOk;
    }
    int Undo(StepContext &ctx) override
    {
        if (!m_made)
            return kPatchOk;
        FileInfo info;
        if (int r = StatOf(ctx, m_path, info))
            return r;
        if (info.kind != EntryKind::Directory)
            return kPatchOk;
        // A directory that meanwhile holds something not ours stays, with it.
        if (ctx.tree.RemoveDir(m_path) == kPatchOk)
            m_made = false;
        return kPatchOk;
    }
    void Directories(std::set<std::string> &dirs) const override { dirs.insert(ParentOf(m_path)); }

private:
    std::string m_path;
    bool m_made;  // after a crash: it may have been made
};

// A directory the step's deletes leave without anything of the new release
// in it: removed after the commit, innermost first, when it holds nothing
// (a user's file in it keeps it). Before the commit it is still there, so a
// rollback has nothing to undo.
class RemoveDir : public StepAction {
public:
    explicit RemoveDir(const std::string &path) : m_path(path) {}
    JournalLine Line() const override { return {JournalKind::RemoveDir, m_path}; }
    int Finish(StepContext &ctx) override
    {
        FileInfo info;
        if (int r = StatOf(ctx, m_path, info))
            return r;
        if (info.kind != EntryKind::Directory)
            return kPatchOk;
        // Refused when it holds anything: it then stays, with what it holds.
        ctx.tree.RemoveDir(m_path);
        return kPatchOk;
    }
    int Undo(StepContext &) override { return kPatchOk; }
    void Directories(std::set<std::string> &dirs) const override { dirs.insert(ParentOf(m_path)); }

private:
    std::string m_path;
};

// Add, replace or delete one file. The new version is written beside the
// file, verified, and swapped in; the old one is kept beside it until the
// commit. A file found in other letter case ("from") is moved aside by that
// name and put back by it: the new version comes in under the entry's.
class EntryAction : public StepAction {
public:
    EntryAction(const PatchEntry *entry, const JournalLine &line, bool readOnly, const std::string &base)
        : m_entry(entry), m_line(line), m_base(base), m_readOnly(readOnly), m_recovered(entry == nullptr)
    {
    }
    JournalLine Line() const override { return m_line; }
    uint64_t Work() const override { return m_entry ? m_entry->newSize : 0; }
    void Directories(std::set<std::string> &dirs) const override { dirs.insert(ParentOf(m_line.path)); }

    int Stage(StepContext &ctx) override
    {
        if (m_line.kind == JournalKind::Delete)
            return kPatchOk;
        const PatchEntry &e = *m_entry;
        if (!ctx.progress->Item(e.path))
            return ctx.Fail(kPatchCancelled, e.path);
        // The base is read before any swap: staging precedes them all.
        std::unique_ptr<InputFile> old;
        if (e.encoding == kEncDelta)
            if (int r = ctx.tree.OpenRead(m_base, old))
                return ctx.Fail(r, m_base);
        const std::string staged = StagedName(e.path);
        std::unique_ptr<OutputFile> out;
        if (int r = ctx.tree.CreateNew(staged, out))
            return ctx.Fail(r, r == kPatchLeftoverInTheWay ? staged : e.path);
        m_staged = true;
        Progress &progress = *ctx.progress;
        uint64_t written = 0;
        Digest digest{};
        int r;
        {
            HashedWriter writer(*out, *ctx.hashLane, progress, ctx.writeBuffers);
            r = DecodeEntry(
                *ctx.streams, e, old.get(),
                [&](const uint8_t *data, size_t size) {
                    if (int w = writer.Write(data, size))
                        return w;
                    return progress.Advance(size) ? static_cast<int>(kPatchOk) : static_cast<int>(kPatchCancelled);
                },
                [&writer](uint64_t offset, uint8_t *data, size_t size) { return writer.ReadBack(offset, data, size); },
                [&progress] { return progress.Tick(); });
            if (r == kPatchOk)
                r = writer.Finish(written, digest);
        }
        // Made durable later, with all the others (Flush).
        int closed = out->Close();
        if (r == kPatchOk)
            r = closed;
        out.reset();
        old.reset();
        if (r == kPatchOk && (written != e.newSize || digest != e.newHash))
            r = kPatchVerifyFailed;
        return r ? ctx.Fail(r, e.path) : kPatchOk;
    }

    void StagedFiles(std::vector<std::string> &files) const override
    {
        if (m_line.kind != JournalKind::Delete)
            files.push_back(StagedName(m_line.path));
    }

    // The attribute once the content is durable: a read-only file cannot be
    // opened for flushing everywhere.
    int Flush(StepContext &ctx) override
    {
        if (m_line.kind == JournalKind::Delete || !m_readOnly)
            return kPatchOk;
        if (int r = ctx.tree.SetReadOnly(StagedName(m_line.path), true))
            return ctx.Fail(r, m_line.path);
        return kPatchOk;
    }

    int Swap(StepContext &ctx) override
    {
        const std::string &path = m_line.path;
        if (m_line.kind != JournalKind::Add) {
            if (int r = ctx.tree.Rename(Old(), SavedName(path)))
                return ctx.Fail(r, r == kPatchLeftoverInTheWay ? SavedName(path) : path);
            m_savedOld = true;
        }
        if (m_line.kind != JournalKind::Delete) {
            if (int r = ctx.tree.Rename(StagedName(path), path))
                return ctx.Fail(r, path);
            m_staged = false;
            m_swappedNew = true;
        }
        return kPatchOk;
    }

    int Finish(StepContext &ctx) override
    {
        if (m_line.kind == JournalKind::Add)
            return kPatchOk;
        const std::string saved = SavedName(m_line.path);
        if (m_recovered) {
            FileInfo info;
            if (int r = StatOf(ctx, saved, info))
                return r;
            if (!Present(info.kind))
                return kPatchOk;
        }
        // The run that this step belongs to may still have to put it back.
        if (m_line.keep) {
            if (int r = ctx.tree.Rename(saved, KeptName(m_line.path)))
                return ctx.Fail(r, m_line.path, r, "its old version could not be kept for the rest of the update");
            return kPatchOk;
        }
        if (int r = ctx.tree.Remove(saved))
            return ctx.Fail(r, m_line.path, r, "its old version could not be removed");
        return kPatchOk;
    }

    int Undo(StepContext &ctx) override
    {
        if (m_recovered)
            if (int r = Reconstruct(ctx))
                return r;
        const std::string &path = m_line.path;
        if (m_swappedNew) {
            if (int r = ctx.tree.Remove(path))
                return ctx.Fail(kPatchRecoveryFailed, path, r);
            m_swappedNew = false;
        }
        if (m_savedOld) {
            if (int r = ctx.tree.Rename(SavedName(path), Old()))
                return ctx.Fail(kPatchRecoveryFailed, path, r);
            m_savedOld = false;
        }
        if (m_staged) {
            if (int r = ctx.tree.Remove(StagedName(path)))
                return ctx.Fail(kPatchRecoveryFailed, StagedName(path), r);
            m_staged = false;
        }
        return kPatchOk;
    }

private:
    // After a crash, how far this action got, from the files. Before the step
    // none of the engine's names existed beside the file, so what is at them
    // now is the step's; the file itself is taken away only when it is the
    // version the step wrote.
    int Reconstruct(StepContext &ctx)
    {
        const std::string &path = m_line.path;
        FileInfo staged, saved, target;
        if (int r = StatOf(ctx, StagedName(path), staged))
            return r;
        if (int r = StatOf(ctx, SavedName(path), saved))
            return r;
        if (int r = StatOf(ctx, m_line.kind == JournalKind::Delete ? Old() : path, target))
            return r;
        m_staged = staged.kind == EntryKind::File;
        m_savedOld = m_line.kind != JournalKind::Add && saved.kind == EntryKind::File;
        m_swappedNew = false;
        bool swapStarted = m_line.kind == JournalKind::Add ? !m_staged : m_savedOld;
        if (m_line.kind != JournalKind::Delete && swapStarted && Present(target.kind)) {
            bool ours = false;
            if (int r = IsVersion(ctx, path, m_line.newSize, m_line.newHash, ours))
                return r;
            if (ours)
                m_swappedNew = true;
            else if (m_savedOld)
                return ctx.Fail(kPatchRecoveryFailed, path, 0, "the file changed after the update was cut short");
        } else if (m_line.kind == JournalKind::Delete && m_savedOld && Present(target.kind)) {
            return ctx.Fail(kPatchRecoveryFailed, path, 0, "a new file took the place of one the update had moved");
        }
        return kPatchOk;
    }

    const std::string &Old() const { return m_line.from.empty() ? m_line.path : m_line.from; }

    const PatchEntry *m_entry;  // null when recovered
    JournalLine m_line;
    std::string m_base;  // the file a delta reads; empty when recovered
    bool m_readOnly;
    bool m_recovered;
    bool m_staged = false;      // NAME.vtnew~ exists and is ours
    bool m_savedOld = false;    // the old version is at NAME.vtold~
    bool m_swappedNew = false;  // the new version is at NAME
};

// A copy of the old version in backup/, written under a temporary name and
// put in place after the commit.
class Backup : public StepAction {
public:
    Backup(const std::string &dir, const std::string &path, uint64_t size, bool recovered)
        : m_dir(dir), m_path(path), m_size(size), m_recovered(recovered)
    {
    }
    JournalLine Line() const override { return {JournalKind::Backup, m_path}; }
    uint64_t Work() const override { return m_size; }
    void Directories(std::set<std::string> &dirs) const override { dirs.insert(ParentOf(BackupPath(m_dir, m_path))); }

    int Stage(StepContext &ctx) override
    {
        std::unique_ptr<InputFile> in;
        if (int r = ctx.tree.OpenRead(m_path, in))
            return ctx.Fail(r, m_path);
        const std::string staged = BackupStagedName(m_dir, m_path);
        std::unique_ptr<OutputFile> out;
        if (int r = ctx.tree.CreateNew(staged, out))
            return ctx.Fail(r, r == kPatchLeftoverInTheWay ? staged : BackupPath(m_dir, m_path));
        m_staged = true;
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
            if (int r = StatOf(ctx, staged, info))
                return r;
            if (info.kind != EntryKind::File)
                return kPatchOk;
        }
        // Never over a copy that is there: the step found none (an earlier
        // copy is kept instead of this one), so whatever came is not ours.
        if (int r = ctx.tree.Rename(staged, copy))
            return ctx.Fail(r, copy, r, "the backup copy could not be put in place");
        return kPatchOk;
    }

    int Undo(StepContext &ctx) override
    {
        if (m_recovered) {
            FileInfo info;
            if (int r = StatOf(ctx, BackupStagedName(m_dir, m_path), info))
                return r;
            m_staged = info.kind == EntryKind::File;
        }
        if (!m_staged)
            return kPatchOk;
        if (int r = ctx.tree.Remove(BackupStagedName(m_dir, m_path)))
            return ctx.Fail(kPatchRecoveryFailed, BackupStagedName(m_dir, m_path), r);
        m_staged = false;
        return kPatchOk;
    }

private:
    std::string m_dir;
    std::string m_path;
    uint64_t m_size;
    bool m_recovered;
    bool m_staged = false;
};

}  // namespace

int StepContext::Fail(int result, const std::string &path, int cause, const std::string &detail)
{
    // A cause of 0 marks an empty record. RollBack passes both codes, so the record keeps the
    // error from Remove while its caller gets kPatchRecoveryFailed.
    if (failure && failure->cause == 0) {
        failure->cause = cause ? cause : result;
        failure->path = path;
        failure->detail = detail;
    }
    return result;
}

std::string StagedName(const std::string &path) { return path + kNewSuffix; }
std::string SavedName(const std::string &path) { return path + kOldSuffix; }
std::string KeptName(const std::string &path) { return path + kKeptSuffix; }
std::string BackupPath(const std::string &backupDir, const std::string &path) { return backupDir + "/" + path; }
std::string BackupStagedName(const std::string &backupDir, const std::string &path)
{
    return BackupPath(backupDir, path) + kBackupSuffix;
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "a/b/c.txt" gives "a/b"; "c.txt" gives the empty name, which SyncAll accepts without a Stat.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::unique_ptr<StepAction> MakeDirAction(const std::string &path)
{
    return std::unique_ptr<StepAction>(new MakeDir(path, false));
}

std::unique_ptr<StepAction> MakeEntryAction(const PatchEntry &entry, bool readOnly, bool keep,
                                            const std::string &from, const std::string &base)
{
    JournalLine line;
    line.kind = entry.op == kOpAdd ? JournalKind::Add : entry.op == kOpReplace ? JournalKind::Replace
                                                                              : JournalKind::Delete;
    line.path = entry.path;
    if (entry.op != kOpDelete) {
        line.newSize = entry.newSize;
        line.newHash = entry.newHash;
    }
    line.keep = keep && entry.op != kOpAdd;
    if (entry.op != kOpAdd && from != entry.path)
        line.from = from;
    return std::unique_ptr<StepAction>(new EntryAction(&entry, line, readOnly, base));
}

std::unique_ptr<StepAction> MakeRemoveDirAction(const std::string &path)
{
    return std::unique_ptr<StepAction>(new RemoveDir(path));
}

std::unique_ptr<StepAction> MakeBackupAction(const std::string &backupDir, const std::string &path, uint64_t size)
{
    return std::unique_ptr<StepAction>(new Backup(backupDir, path, size, false));
}

std::unique_ptr<StepAction> RecoveredAction(const Journal &journal, const JournalLine &line)
{
    switch (line.kind) {
    case JournalKind::MakeDir: return std::unique_ptr<StepAction>(new MakeDir(line.path, true));
    case JournalKind::Backup: return std::unique_ptr<StepAction>(new Backup(journal.backupDir, line.path, 0, true));
    case JournalKind::RemoveDir: return MakeRemoveDirAction(line.path);
    case JournalKind::Add:
    case JournalKind::Replace:
    case JournalKind::Delete: break;
    }
    return std::unique_ptr<StepAction>(new EntryAction(nullptr, line, false, std::string()));
}
