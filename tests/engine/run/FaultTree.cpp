/*
 * Wraps a real file tree to imitate a power cut. Each changing operation asks Step first, and a
 * nonzero answer is returned before the real tree is touched. Names created, renamed or made wait
 * in m_pending until their directories are synced, and files with unflushed content are listed in
 * m_dirtyContent. After a cut, Drop takes back on the disk what these two still hold, so recovery
 * meets what a crash could leave.
 */
#include "FaultTree.h"

#include <filesystem>
#include <fstream>

#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// "maps/a.map" gives "maps", and a name without a slash gives the empty string. SyncDirectory
// compares this text with its own argument, so both must spell a directory alike.
std::string Parent(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class FaultOutput : public OutputFile {
public:
    FaultOutput(std::unique_ptr<OutputFile> real, FaultTree &tree, const std::string &path)
        : m_real(std::move(real)), m_tree(tree), m_path(path)
    {
    }
    int Write(const void *data, size_t size) override
    {
        if (int r = m_tree.Step("write", m_path))
            return r;
        // Noted before the real write, so content counts as unflushed even if that write fails
        // partway.
        m_tree.ContentWritten(m_path);
        return m_real->Write(data, size);
    }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override { return m_real->ReadAt(offset, buffer, size); }
    int Commit() override
    {
        if (int r = m_tree.Step("flush", m_path))
            return r;
        int r = m_real->Commit();
        if (r == kPatchOk)
            m_tree.ContentFlushed(m_path);
        return r;
    }
    int Close() override
    {
        if (int r = m_tree.Step("close", m_path))
            return r;
        return m_real->Close();
    }

private:
    std::unique_ptr<OutputFile> m_real;
    FaultTree &m_tree;
    std::string m_path;
};

}  // namespace

int FaultTree::CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file)
{
    if (int r = Step("create", path))
        return r;
    std::unique_ptr<OutputFile> real;
    int r = m_real.CreateNew(path, real);
    if (r == kPatchOk) {
        m_pending.push_back({Pending::Created, path, "", false, false});
        file.reset(new FaultOutput(std::move(real), *this, path));
    }
    return r;
}

int FaultTree::Rename(const std::string &from, const std::string &to)
{
    if (int r = Step("rename", from))
        return r;
    int r = m_real.Rename(from, to);
    if (r == kPatchOk) {
        m_pending.push_back({Pending::Renamed, from, to, false, false});
        // Unflushed content follows the file to its new name; a rename does not make it durable.
        if (m_dirtyContent.erase(from))
            m_dirtyContent.insert(to);
    }
    return r;
}

int FaultTree::Remove(const std::string &path)
{
    if (int r = Step("remove", path))
        return r;
    int r = m_real.Remove(path);
    // A removal is not put in m_pending, so Drop never brings a removed file back.
    if (r == kPatchOk)
        m_dirtyContent.erase(path);
    return r;
}

int FaultTree::MakeDirectory(const std::string &path)
{
    if (int r = Step("mkdir", path))
        return r;
    int r = m_real.MakeDirectory(path);
    if (r == kPatchOk)
        m_pending.push_back({Pending::MadeDir, path, "", false, false});
    return r;
}

int FaultTree::FlushFiles(const std::vector<std::string> &paths, std::string &failed)
{
    // One file at a time, so that a cut can fall between any two.
    for (const std::string &path : paths) {
        // Set before Step, so that a cut also tells the caller which file it fell on.
        failed = path;
        if (int r = Step("flush", path))
            return r;
        if (int r = m_real.FlushFiles({path}, failed))
            return r;
        m_dirtyContent.erase(path);
    }
    failed.clear();
    return kPatchOk;
}

int FaultTree::SyncDirectory(const std::string &path)
{
    if (int r = Step("sync", path))
        return r;
    int r = m_real.SyncDirectory(path);
    if (r == kPatchOk) {
        // A rename is durable once both of its directories are.
        std::vector<Pending> kept;
        for (Pending &p : m_pending) {
            if (Parent(p.path) == path)
                p.fromSynced = true;
            if (p.kind == Pending::Renamed && Parent(p.to) == path)
                p.toSynced = true;
            // For a rename from "a/x" to "b/x", syncing "a" sets fromSynced and the entry stays;
            // syncing "b" later lets it go. Creations and new folders need their one parent.
            if (!p.fromSynced || (p.kind == Pending::Renamed && !p.toSynced))
                kept.push_back(p);
        }
        m_pending.swap(kept);
    }
    return r;
}

void FaultTree::Drop()
{
    auto real = [this](const std::string &rel) { return fs::u8path(m_root) / fs::u8path(rel); };
    std::error_code ec;
    // Newest first, as later changes build on earlier ones: a file created as t and renamed to f
    // goes back to t, and is then removed.
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        switch (it->kind) {
        case Pending::Renamed:
            if (fs::exists(fs::symlink_status(real(it->to))) && !fs::exists(fs::symlink_status(real(it->path))))
                fs::rename(real(it->to), real(it->path), ec);
            if (m_dirtyContent.erase(it->to))
                m_dirtyContent.insert(it->path);
            break;
        case Pending::Created: fs::remove(real(it->path), ec); break;
        case Pending::MadeDir: fs::remove(real(it->path), ec); break;
        }
    }
    // Content that was never flushed is lost while the name stays, so the file is left empty.
    for (const std::string &path : m_dirtyContent)
        if (fs::is_regular_file(fs::symlink_status(real(path))))
            std::ofstream(real(path), std::ios::binary | std::ios::trunc).flush();
    m_pending.clear();
    m_dirtyContent.clear();
    m_off = false;
}
