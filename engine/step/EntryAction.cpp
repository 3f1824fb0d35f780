// A file added, replaced or deleted by a step.
#include <set>

#include "ActionKinds.h"
#include "Delta.h"
#include "HashedWriter.h"
#include "Sha256.h"
#include "StepStreams.h"
#include "patch_result.h"

namespace {

bool Present(EntryKind kind) { return kind != EntryKind::Missing; }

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
        if (IsDelta(e.encoding))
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
        // A patch that changed under the step is no fault of this file's.
        return r ? ctx.Fail(r, r == kPatchChangedAfterCheck ? std::string() : e.path) : kPatchOk;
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
            // Only the version the step moved aside goes back.
            bool before = false;
            if (int r = IsVersion(ctx, SavedName(path), m_line.oldSize, m_line.oldHash, kOldHashBytes, before))
                return ctx.Fail(kPatchRecoveryFailed, path, r);
            if (!before)
                return ctx.Fail(kPatchRestoreMismatch, path, 0,
                                "the copy the update moved aside is not the file that was there before, so it was "
                                "not put back");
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
            if (int r = IsVersion(ctx, path, m_line.newSize, m_line.newHash, sizeof(Digest), ours))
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

}  // namespace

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
    if (entry.op != kOpAdd) {
        line.oldSize = entry.oldSize;
        line.oldHash = entry.oldHash;
    }
    line.keep = keep && entry.op != kOpAdd;
    if (entry.op != kOpAdd && from != entry.path)
        line.from = from;
    return std::unique_ptr<StepAction>(new EntryAction(&entry, line, readOnly, base));
}

std::unique_ptr<StepAction> RecoveredEntryAction(const JournalLine &line)
{
    return std::unique_ptr<StepAction>(new EntryAction(nullptr, line, false, std::string()));
}
