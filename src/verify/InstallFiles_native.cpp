#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstallFiles.h"
#include "patch_result.h"

const char kPathSeparator = '/';

namespace {

constexpr size_t kReadPiece = 1u << 20;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

class PosixInstallFiles : public InstallFiles {
public:
    explicit PosixInstallFiles(const std::string &installDir) : m_dir(installDir)
    {
        if (!m_dir.empty() && m_dir.back() != '/' && m_dir.back() != '\\')
            m_dir += '/';
    }

    EntryKind Stat(const std::string &path, uint64_t &size) override
    {
        size = 0;
        struct stat st;
        if (stat((m_dir + path).c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? EntryKind::kAbsent : EntryKind::kUnknown;
        if (!S_ISREG(st.st_mode))
            return EntryKind::kNotAFile;
        size = static_cast<uint64_t>(st.st_size);
        return EntryKind::kFile;
    }

    bool Hash(const std::string &path, Digest &digest, uint64_t &bytes) override
    {
        bytes = 0;
        Fd fd(open((m_dir + path).c_str(), O_RDONLY));
        if (fd.get() < 0)
            return false;
        std::vector<uint8_t> piece(kReadPiece);
        Sha256 sum;
        for (;;) {
            ssize_t got = read(fd.get(), piece.data(), piece.size());
            if (got < 0)
                return false;
            if (got == 0)
                break;
            sum.Update(piece.data(), static_cast<size_t>(got));
            bytes += static_cast<uint64_t>(got);
        }
        digest = sum.Final();
        return true;
    }

private:
    std::string m_dir;
};

}  // namespace

std::unique_ptr<InstallFiles> OpenInstallFiles(const std::string &installDir)
{
    return std::make_unique<PosixInstallFiles>(installDir);
}

int ReadSmallFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    Fd fd(open(path.c_str(), O_RDONLY));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return kPatchFileUnreadable;
    if (static_cast<uint64_t>(st.st_size) > maxSize)
        return kPatchTooLarge;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t got = read(fd.get(), bytes.data() + at, bytes.size() - at);
        if (got <= 0) {
            bytes.clear();
            return kPatchFileUnreadable;
        }
        at += static_cast<size_t>(got);
    }
    return kPatchOk;
}
