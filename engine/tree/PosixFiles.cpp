/*
 * Wraps descriptors as readers and writers that own them and close them at the latest when
 * destroyed. Reads and writes repeat until the whole size is done, going on after short transfers
 * and interrupted calls. A writer ends by a commit, which flushes first, or by a plain close;
 * after either, its descriptor is -1 and further calls return kPatchInternalError.
 */
#include "PosixFiles.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "ErrnoResult.h"
#include "FileViews_posix.h"
#include "patch_result.h"

namespace {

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
            // A short read goes on where it stopped: 4 of 10 bytes at offset 100 leaves 6 to read
            // at 104. Zero means the end of the file came first, which is a failure here.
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
    // The views borrow the descriptor, so they must be gone before this reader closes it.
    std::unique_ptr<FileViews> MapViews() override { return MapFileViews(m_fd, m_size); }

private:
    int m_fd;
    uint64_t m_size;
};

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
        if (m_fd < 0)
            return kPatchInternalError;
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            ssize_t n = write(m_fd, p, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ResultFromErrno(errno);
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return kPatchOk;
    }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (m_fd < 0)
            return kPatchInternalError;
        char *p = static_cast<char *>(buffer);
        while (size > 0) {
            ssize_t n = pread(m_fd, p, size, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ResultFromErrno(errno);
            }
            // At the end of the file every further pread would return 0 and the loop would never
            // finish.
            if (n == 0)
                return kPatchIoError;
            p += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return kPatchOk;
    }
    int Commit() override
    {
        if (m_fd < 0)
            return kPatchInternalError;
        int r = fsync(m_fd) == 0 ? kPatchOk : ResultFromErrno(errno);
        // The descriptor is closed even when the flush failed, and the flush's error is the one
        // kept.
        if (close(m_fd) != 0 && r == kPatchOk)
            r = ResultFromErrno(errno);
        // Cleared even when close fails: the number may already be in use for another file, which
        // the destructor would then close.
        m_fd = -1;
        return r;
    }
    int Close() override
    {
        if (m_fd < 0)
            return kPatchInternalError;
        int r = close(m_fd) == 0 ? kPatchOk : ResultFromErrno(errno);
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

}  // namespace

int OpenReadFd(int fd, std::unique_ptr<InputFile> &file)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        close(fd);
        return ResultFromErrno(e);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return kPatchIoError;
    }
    file.reset(new PosixRead(fd, static_cast<uint64_t>(st.st_size)));
    return kPatchOk;
}

std::unique_ptr<OutputFile> MakePosixWrite(int fd) { return std::unique_ptr<OutputFile>(new PosixWrite(fd)); }
