#include "TreeCalls_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "ErrnoResult.h"
#include "ParallelFor.h"
#include "patch_result.h"

// Concurrent flushes the file system commits together, far faster than one
// after the other.
void FsyncAll(const std::vector<int> &fds, std::vector<int> &results)
{
    ParallelFor(fds.size(), 8, [&](size_t i) { results[i] = fsync(fds[i]) == 0 ? kPatchOk : ResultFromErrno(errno); });
}

// renameat2 has no glibc wrapper before 2.28 and is refused by some file
// systems; linkat then unlinkat keeps "never replace" for files and links.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    if (syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return kPatchOk;
    if (errno != EINVAL && errno != ENOSYS)
        return ResultFromErrno(errno);
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return ResultFromErrno(errno);
    if (unlinkat(fromDir, from, 0) != 0) {
        int e = errno;
        // The new name is ours, made just now; if it cannot go either, both
        // names remain and the failure is still reported.
        (void)unlinkat(toDir, to, 0);
        return ResultFromErrno(e);
    }
    return kPatchOk;
}

int OpenListing(int dir, DIR *&listing)
{
    listing = nullptr;
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ResultFromErrno(errno);
    listing = fdopendir(fd);
    if (listing == nullptr) {
        int e = errno;
        close(fd);
        return ResultFromErrno(e);
    }
    return kPatchOk;
}

int ListsTilde(int dir, bool &found)
{
    found = false;
    DIR *d = nullptr;
    if (int r = OpenListing(dir, d))
        return r;
    errno = 0;
    while (const dirent *entry = readdir(d)) {
        size_t n = std::strlen(entry->d_name);
        if (n > 0 && entry->d_name[n - 1] == '~') {
            found = true;
            break;
        }
    }
    int e = errno;
    closedir(d);
    return found || e == 0 ? kPatchOk : ResultFromErrno(e);
}
