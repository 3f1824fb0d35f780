#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSystem.h"
#include "patch_result.h"

namespace {

int FromErrno(int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT: return kPatchDiskFull;
    case ETXTBSY:
    case EBUSY: return kPatchFileInUse;
    case ENOMEM: return kPatchOutOfMemory;
    default: return kPatchIoError;
    }
}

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
        if (close(m_fd) != 0 && r == kPatchOk)
            r = FromErrno(errno);
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

class PosixFileSystem : public FileSystem {
public:
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return FromErrno(errno);
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return kPatchIoError;
        }
        file.reset(new PosixRead(fd, static_cast<uint64_t>(st.st_size)));
        return kPatchOk;
    }
    int Create(const std::string &path, std::unique_ptr<OutputFile> &file) override
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return FromErrno(errno);
        file.reset(new PosixWrite(fd));
        return kPatchOk;
    }
    int Rename(const std::string &from, const std::string &to) override
    {
        struct stat st;
        if (lstat(to.c_str(), &st) == 0)
            return kPatchIoError;
        return rename(from.c_str(), to.c_str()) == 0 ? kPatchOk : FromErrno(errno);
    }
    int Remove(const std::string &path) override
    {
        return unlink(path.c_str()) == 0 || errno == ENOENT ? kPatchOk : FromErrno(errno);
    }
    int RemoveDir(const std::string &path) override
    {
        return rmdir(path.c_str()) == 0 ? kPatchOk : FromErrno(errno);
    }
    int MakeDirectory(const std::string &path) override
    {
        return mkdir(path.c_str(), 0755) == 0 ? kPatchOk : FromErrno(errno);
    }
    FileInfo Stat(const std::string &path) override
    {
        FileInfo info;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return info;
        info.exists = true;
        info.isLink = S_ISLNK(st.st_mode);
        info.isDirectory = S_ISDIR(st.st_mode);
        info.size = static_cast<uint64_t>(st.st_size);
        return info;
    }
};

}  // namespace

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return std::unique_ptr<FileSystem>(new PosixFileSystem); }
