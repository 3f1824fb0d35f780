// Natively the key lives in a folder only the user running the engine can
// read: /var/lib/vantrell-patch for root, ~/.local/state/vantrell-patch else.
#include "JournalKey.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrnoResult.h"
#include "patch_result.h"

namespace {

const char kKeyName[] = "journal.key";

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Ours alone: owned by us, and no one else may read, write or enter it.
bool Private(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

int MakePath(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), slash == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST)
            return ResultFromErrno(errno);
        if (slash == std::string::npos)
            return kPatchOk;
    }
}

bool ReadKey(int dir, Digest &key, int &result)
{
    Fd f;
    f.fd = openat(dir, kKeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A key that is there but cannot be read (a link, say) is no key to
    // trust, and none to replace.
    if (f.fd < 0) {
        result = errno == ENOENT ? kPatchOk : kPatchKeyUnsafe;
        return false;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || !Private(st) ||
        st.st_size != static_cast<off_t>(key.size()) ||
        pread(f.fd, key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
        result = kPatchKeyUnsafe;
        return false;
    }
    result = kPatchOk;
    return true;
}

// `data` whole and flushed at `temp` in `dir`, a name of this process's.
int WriteFlushed(int dir, const std::string &temp, const void *data, size_t size)
{
    Fd f;
    unlinkat(dir, temp.c_str(), 0);
    f.fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0)
        return ResultFromErrno(errno);
    if (write(f.fd, data, size) != static_cast<ssize_t>(size) || fsync(f.fd) != 0) {
        unlinkat(dir, temp.c_str(), 0);
        return kPatchIoError;
    }
    return kPatchOk;
}

// The key's folder, made when missing and checked to be ours alone.
int OpenKeyFolder(Fd &d, std::string &dir)
{
    dir = KeyFolderForTests();
    if (dir.empty() && geteuid() == 0) {
        dir = "/var/lib/vantrell-patch";
    } else if (dir.empty()) {
        const char *home = std::getenv("HOME");
        if (home == nullptr || *home != '/')
            return kPatchKeyUnsafe;
        dir = std::string(home) + "/.local/state/vantrell-patch";
    }
    if (int r = MakePath(dir))
        return r;
    d.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (d.fd < 0 || fstat(d.fd, &st) != 0 || !Private(st))
        return kPatchKeyUnsafe;
    return kPatchOk;
}

}  // namespace

int LoadOrMakeKey(Digest &key, std::string &where)
{
    Fd d;
    std::string dir;
    int opened = OpenKeyFolder(d, dir);
    where = dir + "/" + kKeyName;
    if (opened != kPatchOk)
        return opened;
    int result;
    if (ReadKey(d.fd, key, result))
        return kPatchOk;
    if (result != kPatchOk)
        return result;
    // A new key, put in place whole: written under a name of this process,
    // then linked to the key's name, which fails if another was quicker.
    Digest fresh;
    if (getrandom(fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size()))
        return kPatchKeyUnsafe;
    const std::string temp = std::string(kKeyName) + ".new." + std::to_string(getpid());
    if (int r = WriteFlushed(d.fd, temp, fresh.data(), fresh.size()))
        return r;
    int linked = linkat(d.fd, temp.c_str(), d.fd, kKeyName, 0) == 0 ? 0 : errno;
    unlinkat(d.fd, temp.c_str(), 0);
    if (linked != 0 && linked != EEXIST)
        return ResultFromErrno(linked);
    fsync(d.fd);
    return ReadKey(d.fd, key, result) ? kPatchOk : (result ? result : kPatchKeyUnsafe);
}

int ReadKeptFile(const std::string &name, std::string &text, bool &found)
{
    found = false;
    Fd d, f;
    std::string dir;
    if (int r = OpenKeyFolder(d, dir))
        return r;
    f.fd = openat(d.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0)
        return errno == ENOENT ? kPatchOk : kPatchKeyUnsafe;
    struct stat st;
    // No file of the engine's there needs more.
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || !Private(st) || st.st_size > 4096)
        return kPatchKeyUnsafe;
    text.assign(static_cast<size_t>(st.st_size), '\0');
    if (pread(f.fd, &text[0], text.size(), 0) != static_cast<ssize_t>(text.size()))
        return kPatchIoError;
    found = true;
    return kPatchOk;
}

int WriteKeptFile(const std::string &name, const std::string &text)
{
    Fd d;
    std::string dir;
    if (int r = OpenKeyFolder(d, dir))
        return r;
    const std::string temp = name + ".new." + std::to_string(getpid());
    if (int r = WriteFlushed(d.fd, temp, text.data(), text.size()))
        return r;
    if (renameat(d.fd, temp.c_str(), d.fd, name.c_str()) != 0) {
        int e = errno;
        unlinkat(d.fd, temp.c_str(), 0);
        return ResultFromErrno(e);
    }
    return fsync(d.fd) == 0 ? kPatchOk : kPatchIoError;
}

int RemoveKeptFile(const std::string &name)
{
    Fd d;
    std::string dir;
    if (int r = OpenKeyFolder(d, dir))
        return r;
    if (unlinkat(d.fd, name.c_str(), 0) != 0 && errno != ENOENT)
        return ResultFromErrno(errno);
    return fsync(d.fd) == 0 ? kPatchOk : kPatchIoError;
}

