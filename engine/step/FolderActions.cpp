// The folders a step makes, and those it removes after its commit.
#include <set>

#include "ActionKinds.h"
#include "patch_result.h"

namespace {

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

}  // namespace

std::unique_ptr<StepAction> MakeDirAction(const std::string &path)
{
    return std::unique_ptr<StepAction>(new MakeDir(path, false));
}

std::unique_ptr<StepAction> RecoveredMakeDir(const std::string &path)
{
    return std::unique_ptr<StepAction>(new MakeDir(path, true));
}

std::unique_ptr<StepAction> MakeRemoveDirAction(const std::string &path)
{
    return std::unique_ptr<StepAction>(new RemoveDir(path));
}
