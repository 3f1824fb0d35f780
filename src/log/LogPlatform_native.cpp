#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LogPlatform.h"

bool AppendToFile(const std::string &path, const std::string &bytes)
{
    // A link at the name is not followed; what is there must be a plain
    // file of this user's with no second name.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    // Asked of the open descriptor, not of the path, so the file judged is the very file written
    // to.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
    size_t done = 0;
    // A write may take fewer bytes than offered, so the loop goes on from `done` until all are
    // out.
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The close stands first in the condition, so the descriptor is released even when `ok` is
    // already false.
    return close(fd) == 0 && ok;
}

std::string TemporaryFolder()
{
    const char *dir = std::getenv("TMPDIR");
    std::string text = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    if (text.back() != '/')
        text += '/';
    return text;
}

std::string LocalTimestamp()
{
    time_t now = time(nullptr);
    struct tm t;
    char text[32];
    if (localtime_r(&now, &t) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t) == 0)
        return "(time unknown)";
    return text;
}

uint64_t MonotonicMilliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string WriteRefusal(const std::string &path)
{
    if (access(path.c_str(), W_OK) == 0)
        return std::string();
    // Kept at once, since the string work below may change errno.
    int error = errno;
    return std::string(strerror(error)) + " (error " + std::to_string(error) + ")";
}

std::string FreeBackupFolder(const std::string &installDir)
{
    for (int n = 1; n < 100; ++n) {
        std::string name = n == 1 ? std::string("backup") : "backup (" + std::to_string(n) + ")";
        struct stat st;
        // Only "no such entry" makes a name free; lstat counts a dangling link as taken.
        if (lstat((installDir + name).c_str(), &st) != 0 && errno == ENOENT)
            return name;
    }
    return std::string();
}
