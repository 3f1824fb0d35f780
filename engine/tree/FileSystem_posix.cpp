// The file tree on POSIX systems: every call acts through the descriptor of
// its parent directory, held open since that directory was checked, and never
// follows a symbolic link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW, unlinkat).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ErrnoResult.h"
#include "FileSystem.h"
#include "HeldHandles.h"
#include "NameFold.h"
#include "PosixFiles.h"
#include "TreeCalls_posix.h"
#include "TreePath.h"
#include "patch_result.h"

namespace {

// Where the walk down to a directory ended.
enum class Reach {
    Found,
    Missing,  // a component does not exist
    Blocked,  // a component is not a directory
};

// A held directory's close has nothing to tell: nothing was written through it.
void CloseDescriptor(const int &fd) { close(fd); }

class PosixTree : public FileTree {
public:
    explicit PosixTree(int root) : m_root(root) {}
    ~PosixTree() override
    {
        m_dirs.CloseAll();
        close(m_root);
    }

    int Stat(const std::string &path, FileInfo &info) override
    {
        info = FileInfo();
        if (path.empty()) {
            info.kind = EntryKind::Directory;
            return kPatchOk;
        }
        TreePath parts;
        int dir = -1;
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, dir, reach))
            return r;
        if (reach != Reach::Found) {
            info.parentBlocked = reach == Reach::Blocked;
            return kPatchOk;
        }
        struct stat st;
        if (fstatat(dir, parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? kPatchOk : ResultFromErrno(errno);
        if (S_ISLNK(st.st_mode))
            info.kind = EntryKind::Link;
        else if (S_ISREG(st.st_mode))
            info.kind = EntryKind::File;
        else if (S_ISDIR(st.st_mode))
            info.kind = EntryKind::Directory;
        else
            info.kind = EntryKind::Other;
        info.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        info.size = info.kind == EntryKind::File ? static_cast<uint64_t>(st.st_size) : 0;
        return kPatchOk;
    }

    int Spelling(const std::string &path, std::string &onDisk) override
    {
        onDisk.clear();
        TreePath parts;
        int dir = -1;
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, dir, reach))
            return r;
        if (reach != Reach::Found)
            return kPatchOk;
        struct stat st;
        if (fstatat(dir, parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            onDisk = path;
            return kPatchOk;
        }
        if (errno != ENOENT)
            return ResultFromErrno(errno);
        // This file system tells letter case apart: the folder is read through.
        DIR *d = nullptr;
        if (int r = OpenListing(dir, d))
            return r;
        const std::string key = FoldName(parts.name);
        std::string least;
        errno = 0;
        while (const dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && FoldName(name) == key && (least.empty() || name < least))
                least = name;
        }
        const int e = errno;
        closedir(d);
        if (e != 0)
            return ResultFromErrno(e);
        if (!least.empty())
            onDisk = path.substr(0, path.size() - parts.name.size()) + least;
        return kPatchOk;
    }

    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        TreePath parts;
        int dir = -1;
        if (int r = ExistingParent(path, parts, dir))
            return r;
        // O_NONBLOCK: a pipe planted at the name must not hang the step.
        int fd = openat(dir, parts.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return ResultFromErrno(errno);
        return OpenReadFd(fd, file);
    }

    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override
    {
        TreePath parts;
        int dir = -1;
        if (int r = ExistingParent(path, parts, dir))
            return r;
        int fd = openat(dir, parts.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return ResultFromErrno(errno);
        file = MakePosixWrite(fd);
        return kPatchOk;
    }

    int Rename(const std::string &from, const std::string &to) override
    {
        TreePath fromParts, toParts;
        int fromDir = -1, toDir = -1;
        if (int r = ExistingParent(from, fromParts, fromDir))
            return r;
        if (int r = ExistingParent(to, toParts, toDir))
            return r;
        struct stat st;
        if (fstatat(fromDir, fromParts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return ResultFromErrno(errno);
        // A directory keeps its place: the tree holds it under its name.
        if (S_ISDIR(st.st_mode))
            return kPatchIoError;
        return RenameNoReplace(fromDir, fromParts.name.c_str(), toDir, toParts.name.c_str());
    }

    int Remove(const std::string &path) override
    {
        TreePath parts;
        int dir = -1;
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, dir, reach))
            return r;
        if (reach != Reach::Found)
            return kPatchOk;
        // Write permission does not matter to unlink: the mode, which the
        // file's other names share (a hard link from outside), stays as it is.
        if (unlinkat(dir, parts.name.c_str(), 0) == 0 || errno == ENOENT)
            return kPatchOk;
        return errno == EISDIR ? kPatchIoError : ResultFromErrno(errno);
    }

    int RemoveDir(const std::string &path) override
    {
        TreePath parts;
        int dir = -1;
        if (int r = ExistingParent(path, parts, dir))
            return r;
        if (unlinkat(dir, parts.name.c_str(), AT_REMOVEDIR) != 0)
            return errno == ENOTEMPTY || errno == EEXIST ? kPatchIoError : ResultFromErrno(errno);
        m_dirs.ReleaseTree(path);  // held no more, nor anything under it
        return kPatchOk;
    }

    int MakeDirectory(const std::string &path) override
    {
        TreePath parts;
        int dir = -1;
        if (int r = ExistingParent(path, parts, dir))
            return r;
        return mkdirat(dir, parts.name.c_str(), 0755) == 0 ? kPatchOk : ResultFromErrno(errno);
    }

    int SetReadOnly(const std::string &path, bool readOnly) override
    {
        TreePath parts;
        int dir = -1;
        if (int r = ExistingParent(path, parts, dir))
            return r;
        struct stat st;
        if (fstatat(dir, parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return ResultFromErrno(errno);
        if (S_ISLNK(st.st_mode))
            return kPatchLinkInPath;
        if (!S_ISREG(st.st_mode))
            return kPatchIoError;
        mode_t mode = st.st_mode & 07777;
        mode = readOnly ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
        // glibc refuses (EOPNOTSUPP) rather than follow a link put there since.
        if (fchmodat(dir, parts.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0)
            return kPatchOk;
        return errno == EOPNOTSUPP ? kPatchLinkInPath : ResultFromErrno(errno);
    }

    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override
    {
        // Opened here (the held directories are this thread's), flushed on
        // several threads, a batch at a time to bound the descriptors open.
        constexpr size_t kBatch = 256;
        for (size_t from = 0; from < paths.size(); from += kBatch) {
            std::vector<int> fds;
            size_t to = std::min(paths.size(), from + kBatch);
            int r = kPatchOk;
            for (size_t i = from; i < to && r == kPatchOk; ++i) {
                TreePath parts;
                int dir = -1;
                r = ExistingParent(paths[i], parts, dir);
                int fd = r ? -1 : openat(dir, parts.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                struct stat st;
                if (r == kPatchOk && fd < 0)
                    r = ResultFromErrno(errno);
                else if (r == kPatchOk && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
                    r = kPatchIoError;
                if (r != kPatchOk)
                    failed = paths[i];
                if (fd >= 0)
                    fds.push_back(fd);
            }
            std::vector<int> results(fds.size(), kPatchOk);
            if (r == kPatchOk)
                FsyncAll(fds, results);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (r == kPatchOk && results[i] != kPatchOk) {
                    r = results[i];
                    failed = paths[from + i];
                }
                close(fds[i]);
            }
            if (r != kPatchOk)
                return r;
        }
        return kPatchOk;
    }

    int SyncDirectories(const std::vector<std::string> &paths, std::string &failed) override
    {
        std::vector<int> fds;
        for (const std::string &p : paths) {
            int fd = -1;
            if (int r = HeldDirectory(p, fd)) {
                failed = p;
                return r;
            }
            fds.push_back(fd);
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
        int fd = -1;
        if (int r = HeldDirectory(path, fd))
            return r;
        return fsync(fd) == 0 ? kPatchOk : ResultFromErrno(errno);
    }

    int Identity(std::string &id) override
    {
        struct stat st;
        if (fstat(m_root, &st) != 0)
            return ResultFromErrno(errno);
        char text[48];
        snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino));
        id = text;
        return kPatchOk;
    }

    // On the root's own descriptor: no file to leave behind, and every tree
    // opens the root afresh, so a second tree in this process is refused
    // too. The system drops it with the descriptor, whatever ends the process.
    int Lock() override
    {
        while (flock(m_root, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            return errno == EWOULDBLOCK ? kPatchDirectoryBusy : ResultFromErrno(errno);
        }
        return kPatchOk;
    }

private:
    // The held descriptor of directory `path` ("" the root), where it is.
    int Directory(const std::string &path, int &fd, Reach &reach)
    {
        std::vector<std::string> dirs;
        if (!SplitDirectoryPath(path, dirs))
            return kPatchUnsafePath;
        return Resolve(dirs, fd, reach);
    }

    // The same for a directory that must exist.
    int HeldDirectory(const std::string &path, int &fd)
    {
        Reach reach = Reach::Found;
        if (int r = Directory(path, fd, reach))
            return r;
        return reach == Reach::Found ? kPatchOk : kPatchIoError;
    }

    int MayHoldTemporaries(const std::string &path, bool &may) override
    {
        may = true;
        int fd = -1;
        Reach reach = Reach::Found;
        if (int r = Directory(path, fd, reach))
            return r;
        if (reach != Reach::Found) {
            may = false;
            return kPatchOk;
        }
        return ListsTilde(fd, may);
    }

    // The held descriptor of the directory `dirs` names, opening and checking
    // each one not yet held.
    int Resolve(const std::vector<std::string> &dirs, int &fd, Reach &reach)
    {
        fd = m_root;
        reach = Reach::Found;
        std::string key;
        for (const std::string &d : dirs) {
            key += key.empty() ? d : "/" + d;
            if (const int *held = m_dirs.Find(key)) {
                fd = *held;
                continue;
            }
            struct stat seen;
            if (fstatat(fd, d.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return ResultFromErrno(errno);
                reach = Reach::Missing;
                return kPatchOk;
            }
            if (S_ISLNK(seen.st_mode))
                return kPatchLinkInPath;
            if (!S_ISDIR(seen.st_mode)) {
                reach = Reach::Blocked;
                return kPatchOk;
            }
            int sub = openat(fd, d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                return ResultFromErrno(errno);
            struct stat opened;
            if (fstat(sub, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
                // Swapped between the check and the open.
                close(sub);
                return kPatchIoError;
            }
            fd = m_dirs.Hold(key, sub);
        }
        return kPatchOk;
    }

    int Parent(const std::string &path, TreePath &parts, int &fd, Reach &reach)
    {
        if (!SplitTreePath(path, parts))
            return kPatchUnsafePath;
        return Resolve(parts.dirs, fd, reach);
    }

    // The parent of an entry to act on: it must be there.
    int ExistingParent(const std::string &path, TreePath &parts, int &fd)
    {
        Reach reach = Reach::Found;
        if (int r = Parent(path, parts, fd, reach))
            return r;
        return reach == Reach::Found ? kPatchOk : kPatchIoError;
    }

    int m_root;
    HeldHandles<int, CloseDescriptor> m_dirs;
};

}  // namespace

int OpenNativeTree(const std::string &root, std::unique_ptr<FileTree> &tree)
{
    // The root itself is the caller's choice: it may be reached through a link.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? kPatchBadDirectory : ResultFromErrno(errno);
    tree.reset(new PosixTree(fd));
    return kPatchOk;
}

int OpenNativeFile(const std::string &path, std::unique_ptr<InputFile> &file)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return ResultFromErrno(errno);
    return OpenReadFd(fd, file);
}
