/*
 * Moves journals between memory and the directory as whole files, and refuses those that must not
 * be acted on. Writing keeps a fixed order: the text is flushed at a temporary name, the caller's
 * callback records it as the current one, and only then does it take its real name. On reading, a
 * text that does not parse is sorted into lost key or damage, and one that does is matched to its
 * folder and to the recorded seal.
 */
#include "JournalFile.h"

#include "JournalKey.h"
#include "patch_result.h"

int JournalKeyOf(TreeContext &ctx, Digest &key)
{
    std::string where;
    if (int r = MachineJournalKey(key, &where))
        return ctx.Fail(r, "", 0, "the engine's key " + where + " cannot be read or made");
    return kPatchOk;
}

int ReadJournalFile(TreeContext &ctx, const std::string &path, uint64_t maxBytes, std::string &text)
{
    FileInfo info;
    if (int r = ctx.tree.Stat(path, info))
        return ctx.Fail(r, path);
    if (info.kind != EntryKind::File)
        return ctx.Fail(kPatchBadJournal, path, 0, "it is not a plain file");
    std::unique_ptr<InputFile> f;
    // A link in the path makes it a bad journal, with the tree's own result passed along; other
    // failures keep their code.
    if (int r = ctx.tree.OpenRead(path, f))
        return ctx.Fail(r == kPatchLinkInPath ? kPatchBadJournal : r, path, r);
    // The size comes from the opened file and is checked before `text` is made that large.
    if (f->Size() > maxBytes)
        return ctx.Fail(kPatchBadJournal, path, 0, "larger than any update can need");
    text.assign(static_cast<size_t>(f->Size()), '\0');
    if (!text.empty() && !f->ReadAt(0, &text[0], text.size()))
        return ctx.Fail(kPatchIoError, path);
    return kPatchOk;
}

namespace {

// A returned error leaves cleaning up `temp` to the caller; only an exception, which passes the
// callers by, is cleaned up here.
int WriteTemp(TreeContext &ctx, const char *temp, const std::string &text)
{
    std::unique_ptr<OutputFile> f;
    if (int r = ctx.tree.CreateNew(temp, f))
        return r;
    // A journal never finished is not left behind, however it stopped.
    try {
        int r = f->Write(text.data(), text.size());
        if (r == kPatchOk)
            r = f->Commit();
        return r;
    } catch (...) {
        f.reset();
        ctx.tree.Remove(temp);
        throw;
    }
}

}  // namespace

int WriteJournalFile(TreeContext &ctx, const char *temp, const char *name, const std::string &text,
                     const JournalNamed &named)
{
    int r = WriteTemp(ctx, temp, text);
    // A failure of `named` goes back as it is, without ctx.Fail, and the journal never reaches
    // `name`.
    if (r == kPatchOk && (r = named()) != kPatchOk) {
        ctx.tree.Remove(temp);  // the caller stops with `r` whatever this gives
        return r;
    }
    if (r == kPatchOk)
        r = ctx.tree.Rename(temp, name);
    if (r == kPatchOk)
        r = ctx.tree.SyncDirectory("");
    if (r != kPatchOk) {
        ctx.tree.Remove(temp);  // the caller stops with `r` whatever this gives
        return ctx.Fail(r, name);
    }
    return kPatchOk;
}

int ReplaceJournalFile(TreeContext &ctx, const char *temp, const char *name, const std::string &text,
                       const JournalNamed &named)
{
    int r = WriteTemp(ctx, temp, text);
    if (r == kPatchOk)
        r = ctx.tree.SyncDirectory("");
    if (r != kPatchOk) {
        ctx.tree.Remove(temp);
        return ctx.Fail(r, name);
    }
    // Once recorded, the new one is the one to act on, at either name.
    if ((r = named()) != kPatchOk) {
        ctx.tree.Remove(temp);
        return r;
    }
    // From here a crash leaves the old journal, or the new one at `temp`.
    r = ctx.tree.Remove(name);
    if (r == kPatchOk)
        r = ctx.tree.Rename(temp, name);
    if (r == kPatchOk)
        r = ctx.tree.SyncDirectory("");
    // Unlike the failures above, this one leaves `temp` alone: with the old journal removed, it
    // may be the only copy.
    return r ? ctx.Fail(r, name) : kPatchOk;
}

int RefuseJournal(TreeContext &ctx, const std::string &name, const std::string &text, const Digest &key,
                  const std::string &why)
{
    if (NamesAnotherKey(text, key))
        return ctx.Fail(kPatchJournalKeyLost, name, 0,
                        "sealed under a key that this computer no longer has; the files it kept are left as they are");
    return ctx.Fail(kPatchBadJournal, name, 0, why);
}

int CheckCurrent(TreeContext &ctx, const std::string &name, const JournalHead &head, const std::string &text,
                 const CurrentJournal &current)
{
    std::string folder;
    if (int r = FolderIdentity(ctx, folder))
        return r;
    // A journal sealed under the right key may still have been copied here from another folder, so
    // its seal alone is not enough.
    if (head.folder != folder)
        return ctx.Fail(kPatchJournalNotCurrent, name, 0, "written for another folder");
    Digest seal;
    if (!SealOf(text, seal) || !current.Names(seal))
        return ctx.Fail(kPatchJournalNotCurrent, name, 0, "left from an earlier update, not the one to finish now");
    return kPatchOk;
}
