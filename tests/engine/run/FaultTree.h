// A file tree that passes every call to the real one until a chosen changing
// operation, and there stops the process's work dead, as a power cut would:
// it throws, so no clean-up of the engine runs; and since the machine is off,
// every later call on the tree (a look included) throws again, whatever the
// engine catches, until Drop(). After the cut, Drop() makes
// the disk look as it would after the power came back: the creations and
// renames in a directory that was never flushed are gone, and so is the
// content of files that were never flushed.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileSystem.h"

struct PowerCut : std::runtime_error {
    PowerCut() : std::runtime_error("power cut") {}
};

class FaultTree : public FileTree {
public:
    // Cut at the `cutAt`-th changing operation (0-based); -1 never. `root`
    // is the real tree's directory, for Drop().
    FaultTree(FileTree &real, const std::string &root, long cutAt) : m_real(real), m_root(root), m_cutAt(cutAt) {}
    long Operations() const { return m_ops; }
    // Called before each changing operation with its number, its name and
    // its path, e.g. to change the tree under the engine at a chosen moment;
    // a non-zero answer fails the operation with that result instead.
    std::function<int(long, const char *, const std::string &)> before;

    // Also brings the power back.
    void Drop();

    int Stat(const std::string &path, FileInfo &info) override
    {
        StillOn();
        return m_real.Stat(path, info);
    }
    int Spelling(const std::string &path, std::string &onDisk) override
    {
        StillOn();
        return m_real.Spelling(path, onDisk);
    }
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        StillOn();
        return m_real.OpenRead(path, file);
    }
    int MayHoldTemporaries(const std::string &dir, bool &may) override
    {
        StillOn();
        return m_real.MayHoldTemporaries(dir, may);
    }
    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override;
    int Rename(const std::string &from, const std::string &to) override;
    int Remove(const std::string &path) override;
    int RemoveDir(const std::string &path) override
    {
        if (int r = Step("rmdir", path))
            return r;
        return m_real.RemoveDir(path);
    }
    int MakeDirectory(const std::string &path) override;
    int SetReadOnly(const std::string &path, bool readOnly) override
    {
        if (int r = Step("readonly", path))
            return r;
        return m_real.SetReadOnly(path, readOnly);
    }
    int SyncDirectory(const std::string &path) override;
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override;
    // Not counted among the changing operations: it changes nothing the
    // engine leaves behind.
    int Lock() override
    {
        StillOn();
        return m_real.Lock();
    }
    // The real folder's, or `identity` where a test makes the tree pass for
    // another folder.
    int Identity(std::string &id) override
    {
        StillOn();
        if (!identity.empty()) {
            id = identity;
            return 0;
        }
        return m_real.Identity(id);
    }
    std::string identity;

    int Step(const char *what, const std::string &path)
    {
        StillOn();
        long n = m_ops++;
        if (n == m_cutAt)
            Cut();
        if (!before)
            return 0;
        try {
            return before(n, what, path);
        } catch (const PowerCut &) {
            m_off = true;  // a cut the test chose itself
            throw;
        }
    }
    void ContentFlushed(const std::string &path) { m_dirtyContent.erase(path); }
    void ContentWritten(const std::string &path) { m_dirtyContent.insert(path); }

private:
    void StillOn()
    {
        if (m_off)
            throw PowerCut();
    }
    [[noreturn]] void Cut()
    {
        m_off = true;
        throw PowerCut();
    }

    struct Pending {
        enum { Created, MadeDir, Renamed } kind;
        std::string path, to;
        bool fromSynced, toSynced;  // whether the directory of `path` (and of `to`) was flushed since
    };
    FileTree &m_real;
    std::string m_root;
    long m_cutAt;
    long m_ops = 0;
    bool m_off = false;
    std::vector<Pending> m_pending;       // directory changes not yet flushed, oldest first
    std::set<std::string> m_dirtyContent;  // files whose content was not flushed
};
