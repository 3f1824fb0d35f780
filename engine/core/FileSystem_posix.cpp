/*
 * Carries out the file operations of a patch step on Linux and turns errno values into patch
 * results. OpenNativeTree opens a root directory and wraps it in a PosixTree, whose operations
 * find the parent directory through Directory, walking down from the root one name at a time, and
 * then act on the last name relative to that descriptor. Opened directories stay in m_dirs for
 * later calls. That map has no lock, so a tree serves one thread at a time; the helper threads of
 * FsyncAll see nothing but descriptors. Data is sure to be on disk only after Commit or one of the
 * flush and sync calls.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "FileSystem.h"
#include "patch_result.h"

namespace {

// Pass errno straight after the failed call, before another call can change it.
int FromErrno(int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT: return kPatchDiskFull;
    case ETXTBSY:
    case EBUSY: return kPatchFileInUse;
    case EACCES:
    case EPERM:
    case EROFS: return kPatchAccessDenied;
    // What open gives for a link as the last name under O_NOFOLLOW.
    case ELOOP: return kPatchLinkInPath;
    case EEXIST:
    case ENOTEMPTY: return kPatchLeftoverInTheWay;
    case ENOMEM: return kPatchOutOfMemory;
    default: return kPatchIoError;
    }
}

// Owns the descriptor. The size is the one seen at opening and is not refreshed.
class PosixRead : public InputFile {
public:
    PosixRead(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    ~PosixRead() override { close(m_fd); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        char *p = static_cast<char *>(buffer);
        while (size > 0) {
            ssize_t n = pread(m_fd, p, size, static_cast<off_t>(offset));
            // Zero is the end of the file before `size` bytes were read, which counts as failure;
            // a call interrupted by a signal is repeated.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
};

// Owns the descriptor until Commit or Close, which set it to -1. Destroyed before that, it closes
// the file without flushing and drops any error.
class PosixWrite : public OutputFile {
public:
    explicit PosixWrite(int fd) : m_fd(fd) {}
    ~PosixWrite() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Write(const void *data, size_t size) override
    {
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            // write may take fewer bytes than asked, so the loop goes on from where it stopped.
            ssize_t n = write(m_fd, p, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return FromErrno(errno);
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return kPatchOk;
    }
    int Commit() override
    {
        int r = fsync(m_fd) == 0 ? kPatchOk : FromErrno(errno);
        // The file is closed even when the flush failed, and the first error is the one returned.
        if (close(m_fd) != 0 && r == kPatchOk)
            r = FromErrno(errno);
        // Reset even if close failed: Linux has released the number by then, and closing it again
        // could hit another file that has since been given it.
        m_fd = -1;
        return r;
    }
    // No fsync here: the data may still be in memory until something like FlushFiles flushes the
    // file.
    int Close() override
    {
        int r = close(m_fd) == 0 ? kPatchOk : FromErrno(errno);
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

// O_NONBLOCK: a planted pipe must not hang the step.
int OpenReadAt(int dirFd, const char *name, int flags, std::unique_ptr<InputFile> &file)
{
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return FromErrno(errno);
    // The type and size are taken from the open descriptor, not the name, so they belong to the
    // very file that will be read.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kPatchIoError;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return kPatchIoError;
    }
    file.reset(new PosixRead(fd, static_cast<uint64_t>(st.st_size)));
    return kPatchOk;
}

// fsync on several threads at once: the file system commits concurrent
// flushes together, far faster than one after the other.
void FsyncAll(const std::vector<int> &fds, std::vector<int> &results)
{
    // Hands each index to exactly one thread, so no two write the same result and no lock is
    // needed. `results` must already be as long as `fds`.
    std::atomic<size_t> next{0};
    auto flush = [&] {
        for (size_t i; (i = next++) < fds.size();)
            results[i] = fsync(fds[i]) == 0 ? kPatchOk : FromErrno(errno);
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread flushes too: three files start two threads, eight or
    // more start seven, one or none starts none.
    for (size_t t = 1; t < std::min<size_t>(8, fds.size()); ++t)
        threads.emplace_back(flush);
    flush();
    // The threads use locals of this function by reference, so they must end before it returns.
    for (std::thread &t : threads)
        t.join();
}

// Every operation goes through a held descriptor of its parent directory,
// opened without following links, so a name swapped for a link after it was
// checked leads nowhere new.
class PosixTree : public FileTree {
public:
    // Takes over the descriptor. Held under "", it is where the recursion in Directory ends.
    explicit PosixTree(int root) { m_dirs[""] = root; }
    ~PosixTree() override
    {
        for (auto &d : m_dirs)
            close(d.second);
    }

    // A missing entry is not an error: the result is kPatchOk with `info` at its defaults. A link
    // on the way to it is an error.
    int Stat(const std::string &path, FileInfo &info) override
    {
        info = FileInfo();
        int dir;
        std::string name;
        int r = Parent(path, dir, name);
        // Something other than a directory stands where a parent should be.
        if (r == kPatchDoesNotApply) {
            info.parentBlocked = true;
            return kPatchOk;
        }
        if (r == kPatchBadDirectory)
            return kPatchOk;  // a directory on the way is missing
        if (r)
            return r;
        struct stat st;
        // A link is described as itself, not as what it points to.
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? kPatchOk : FromErrno(errno);
        info.kind = S_ISREG(st.st_mode)   ? EntryKind::File
                    : S_ISDIR(st.st_mode) ? EntryKind::Directory
                    : S_ISLNK(st.st_mode) ? EntryKind::Link
                                          : EntryKind::Other;
        info.size = static_cast<uint64_t>(st.st_size);
        // True when nobody may write: 0444 is read-only, 0644 is not.
        info.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        return kPatchOk;
    }
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        int dir;
        std::string name;
        if (int r = ParentOrFail(path, dir, name))
            return r;
        return OpenReadAt(dir, name.c_str(), O_NOFOLLOW, file);
    }
    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override
    {
        int dir;
        std::string name;
        if (int r = ParentOrFail(path, dir, name))
            return r;
        // With O_EXCL any existing name fails, even a dangling link, and comes back as
        // kPatchLeftoverInTheWay. The process's umask may take bits away from 0644.
        int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return FromErrno(errno);
        file.reset(new PosixWrite(fd));
        return kPatchOk;
    }
    int Rename(const std::string &from, const std::string &to) override
    {
        int fromDir, toDir;
        std::string fromName, toName;
        if (int r = ParentOrFail(from, fromDir, fromName))
            return r;
        if (int r = ParentOrFail(to, toDir, toName))
            return r;
        // Never over an existing name: what is there is not the engine's.
        if (syscall(SYS_renameat2, fromDir, fromName.c_str(), toDir, toName.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
            return kPatchOk;
        // These two mean that the file system does not know the flag or the kernel does not know
        // the call; other errors are real ones.
        if (errno != EINVAL && errno != ENOSYS)
            return FromErrno(errno);
        struct stat st;
        // The way below needs a hard link, which a directory cannot have.
        if (fstatat(fromDir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            return kPatchIoError;
        // linkat fails when the new name exists, so this way never replaces anything either. Until
        // the unlink, the file has both names; if the unlink fails, both stay and the error is
        // returned.
        if (linkat(fromDir, fromName.c_str(), toDir, toName.c_str(), 0) != 0)
            return FromErrno(errno);
        return unlinkat(fromDir, fromName.c_str(), 0) == 0 ? kPatchOk : FromErrno(errno);
    }
    int Remove(const std::string &path) override
    {
        int dir;
        std::string name;
        int r = Parent(path, dir, name);
        // With a parent directory missing, the file is gone as well. Removing what is not there
        // succeeds, so the call can be repeated.
        if (r == kPatchBadDirectory)
            return kPatchOk;
        if (r)
            return r;
        if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
            return kPatchOk;
        return errno == EISDIR ? kPatchIoError : FromErrno(errno);
    }
    int RemoveDir(const std::string &path) override
    {
        int dir;
        std::string name;
        if (int r = ParentOrFail(path, dir, name))
            return r;
        // Dropped before the removal: otherwise a directory made later under the same path would
        // be reached through the descriptor of the deleted one. If the removal fails, the next use
        // opens it again.
        auto held = m_dirs.find(path);
        if (held != m_dirs.end()) {
            close(held->second);
            m_dirs.erase(held);
        }
        return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? kPatchOk : FromErrno(errno);
    }
    // The parent must exist, and an existing name is an error. The new directory gets a held
    // descriptor the first time a path below it is used.
    int MakeDirectory(const std::string &path) override
    {
        int dir;
        std::string name;
        if (int r = ParentOrFail(path, dir, name))
            return r;
        return mkdirat(dir, name.c_str(), 0755) == 0 ? kPatchOk : FromErrno(errno);
    }
    int SetReadOnly(const std::string &path, bool readOnly) override
    {
        int dir;
        std::string name;
        if (int r = ParentOrFail(path, dir, name))
            return r;
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return FromErrno(errno);
        // Links, directories and special files are all refused with this one result.
        if (!S_ISREG(st.st_mode))
            return kPatchLinkInPath;
        mode_t mode = st.st_mode & 07777;
        // Setting clears all three write bits, clearing gives back the owner's alone: 0664 becomes
        // 0444, then 0644.
        mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        return fchmodat(dir, name.c_str(), mode, 0) == 0 ? kPatchOk : FromErrno(errno);
    }
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override
    {
        // Opened here (the held directories are this thread's), flushed on
        // several threads: the disk commits concurrent flushes together.
        constexpr size_t kBatch = 256;
        // Batches keep the number of files open at once to 256, however long the list is.
        for (size_t from = 0; from < paths.size(); from += kBatch) {
            std::vector<int> fds;
            std::vector<int> results;
            size_t to = std::min(paths.size(), from + kBatch);
            int r = kPatchOk;
            for (size_t i = from; i < to && r == kPatchOk; ++i) {
                int dir;
                std::string name;
                r = ParentOrFail(paths[i], dir, name);
                int fd = r ? -1 : openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                struct stat st;
                if (r == kPatchOk && fd < 0)
                    r = errno == ELOOP ? kPatchLinkInPath : FromErrno(errno);
                else if (r == kPatchOk && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
                    r = kPatchIoError;
                if (r != kPatchOk)
                    failed = paths[i];
                // Kept even when its check failed, so that the loop below closes it.
                if (fd >= 0)
                    fds.push_back(fd);
            }
            results.assign(fds.size(), kPatchOk);
            // One file that cannot be opened leaves its whole batch unflushed; earlier batches are
            // already on disk.
            if (r == kPatchOk)
                FsyncAll(fds, results);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (r == kPatchOk && results[i] != kPatchOk) {
                    r = results[i];
                    // The indexes agree because r is still kPatchOk here only if every path of the
                    // batch gave a descriptor. The first failure in list order is reported.
                    failed = paths[from + i];
                }
                close(fds[i]);
            }
            if (r != kPatchOk)
                return r;
        }
        return kPatchOk;
    }
    // Flushing a file does not cover its name: created, renamed and removed entries last through a
    // crash once their directory is flushed.
    int SyncDirectories(const std::vector<std::string> &paths, std::string &failed) override
    {
        std::vector<int> fds;
        for (const std::string &p : paths) {
            int dir;
            if (int r = Directory(p, dir)) {
                failed = p;
                return r == kPatchDoesNotApply || r == kPatchBadDirectory ? kPatchIoError : r;
            }
            // Borrowed from m_dirs, so not closed here. A path listed twice is merely flushed
            // twice.
            fds.push_back(dir);
        }
        std::vector<int> results(fds.size(), kPatchOk);
        FsyncAll(fds, results);
        for (size_t i = 0; i < fds.size(); ++i)
            if (results[i] != kPatchOk) {
                failed = paths[i];
                return results[i];
            }
        return kPatchOk;
    }
    int SyncDirectory(const std::string &path) override
    {
        int dir;
        if (int r = Directory(path, dir))
            return r == kPatchDoesNotApply || r == kPatchBadDirectory ? kPatchIoError : r;
        return fsync(dir) == 0 ? kPatchOk : FromErrno(errno);
    }

private:
    // The held descriptor of directory `path` ("" the root): kPatchLinkInPath
    // when it or one on the way is a link, kPatchDoesNotApply when one is not
    // a directory, kPatchBadDirectory when one is missing.
    int Directory(const std::string &path, int &fd)
    {
        // A held directory is not looked up again, so later changes to the names leading to it
        // have no effect.
        auto held = m_dirs.find(path);
        if (held != m_dirs.end()) {
            fd = held->second;
            return kPatchOk;
        }
        size_t slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        int parentFd;
        // Goes up until a held directory is found, at the latest the root, then opens downwards:
        // "a/b/c" needs "a/b", which needs "a", which needs "".
        if (int r = Directory(parent, parentFd))
            return r;
        struct stat st;
        // Looking before opening is what tells a missing name, a link and a non-directory apart
        // for the caller.
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? kPatchBadDirectory : FromErrno(errno);
        if (S_ISLNK(st.st_mode))
            return kPatchLinkInPath;
        if (!S_ISDIR(st.st_mode))
            return kPatchDoesNotApply;
        int d = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (d < 0)
            return errno == ELOOP ? kPatchLinkInPath : FromErrno(errno);
        struct stat opened;
        if (fstat(d, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            close(d);
            return kPatchLinkInPath;  // swapped between the look and the open
        }
        // Entered after all checks have passed. Failures are not remembered, so a directory that
        // was missing is found once it has been made.
        m_dirs[path] = d;
        fd = d;
        return kPatchOk;
    }
    // The last name is split off but not looked up, so it need not exist. A path without a slash
    // has the root as its parent. `dir` still belongs to m_dirs and must not be closed by the
    // caller.
    int Parent(const std::string &path, int &dir, std::string &name)
    {
        size_t slash = path.rfind('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        return Directory(slash == std::string::npos ? std::string() : path.substr(0, slash), dir);
    }
    // For operations that need the parent to be there: a missing or blocked one becomes a plain
    // I/O error, while Stat and Remove tell them apart through Parent.
    int ParentOrFail(const std::string &path, int &dir, std::string &name)
    {
        int r = Parent(path, dir, name);
        return r == kPatchDoesNotApply || r == kPatchBadDirectory ? kPatchIoError : r;
    }

    // Owns each descriptor until RemoveDir or the destructor closes it.
    std::map<std::string, int> m_dirs;
};

}  // namespace

int OpenNativeTree(const std::string &root, std::unique_ptr<FileTree> &tree)
{
    // No O_NOFOLLOW: the root itself may be reached through a link, unlike what lies below it. Any
    // failure is reported as kPatchBadDirectory.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return kPatchBadDirectory;
    tree.reset(new PosixTree(fd));
    return kPatchOk;
}

int OpenNativeFile(const std::string &path, std::unique_ptr<InputFile> &file)
{
    // The patch file is the caller's choice: a link to it is fine.
    return OpenReadAt(AT_FDCWD, path.c_str(), 0, file) == kPatchOk ? kPatchOk : kPatchFileUnreadable;
}
