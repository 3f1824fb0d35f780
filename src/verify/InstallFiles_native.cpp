/*
 * Reads files through POSIX calls: ReadSmallFile loads one whole into memory, and OpenInstallFiles
 * hands its folder unchanged to the shared tree reader.
 */
#include "InstallFiles_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kPathSeparator = '/';

namespace {

// Closes the descriptor on each return path. It cannot be copied, since two owners would close the
// same number twice.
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

}  // namespace

std::unique_ptr<InstallFiles> OpenInstallFiles(const std::string &installDir)
{
    return install::OpenTreeFiles(installDir);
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
        // End of file before the measured size is a failure too: a file that shrank is not
        // returned in part.
        if (got <= 0) {
            bytes.clear();
            return kPatchFileUnreadable;
        }
        at += static_cast<size_t>(got);
    }
    return kPatchOk;
}
