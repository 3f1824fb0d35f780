// The file operations the engine needs, on the files under one root
// directory, behind an interface so that the native tests can stop a step at
// any one of them or change the tree under it.
//
// Every path is relative to the root, UTF-8 with '/' between components, and
// already checked (IsSafeEntryPath, or one of the engine's own names): the
// tree never acts outside its root. Each directory on a path is opened once,
// checked to be a plain directory (not a symbolic link, junction or other
// reparse point) and held until the tree is destroyed, so what was checked is
// what is written, whatever happens to the names meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Copies out of an open file through views of it mapped into memory, so that
// reading a page costs touching it once, however the reads jump about. The
// views are not the process's own memory (they are the file's pages), and
// they never outlive the file they are of.
class FileViews {
public:
    virtual ~FileViews() = default;
    // Copies exactly `size` bytes at `offset` (within the file's size when
    // it was mapped). kPatchDoesNotApply when the file has been made shorter
    // under the views, kPatchIoError when its pages cannot be read; never a
    // fault of the process.
    virtual int CopyAt(uint64_t offset, void *buffer, size_t size) = 0;
};

class InputFile {
public:
    virtual ~InputFile() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset`; false on any error or short read.
    virtual bool ReadAt(uint64_t offset, void *buffer, size_t size) = 0;
    // Views of the file, or null where it cannot be mapped (read it with
    // ReadAt then). A file wrapped to watch or fail its reads is not mapped.
    virtual std::unique_ptr<FileViews> MapViews() { return nullptr; }
};

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Returns a PatchResult.
    virtual int Write(const void *data, size_t size) = 0;
    // Reads back exactly `size` bytes at `offset` of what was written, on
    // the same handle; returns a PatchResult.
    virtual int ReadAt(uint64_t offset, void *buffer, size_t size) = 0;
    // Flushes the content to the disk and closes; returns a PatchResult.
    virtual int Commit() = 0;
    // Closes without flushing (FileTree::FlushFile later); returns a
    // PatchResult.
    virtual int Close() = 0;
};

enum class EntryKind {
    Missing,    // nothing at the name
    File,       // a plain file
    Directory,  // a plain directory
    Link,       // a symbolic link, junction or other reparse point (never followed)
    Other,      // a device, pipe, socket...
};

struct FileInfo {
    EntryKind kind = EntryKind::Missing;
    bool readOnly = false;      // Windows' read-only attribute; natively, no write permission
    bool parentBlocked = false; // a component on the way exists but is not a directory
    uint64_t size = 0;
};

class FileTree {
public:
    virtual ~FileTree() = default;

    // The entry at `path` itself, never what a link points to. kPatchLinkInPath
    // when a directory on the way is a link; a missing or non-directory
    // component on the way gives kind Missing (parentBlocked for the latter).
    virtual int Stat(const std::string &path, FileInfo &info) = 0;

    // The name the entry at `path` has, in whatever letter case it was
    // given: `path` with its last component as its folder holds it, found as
    // Windows finds names (FoldName), "" when there is none (or a folder on
    // the way is missing). Where names of other letter cases are other files,
    // an entry of exactly that name comes first, then the least of those that
    // fold like it. kPatchLinkInPath when a directory on the way is a link.
    virtual int Spelling(const std::string &path, std::string &onDisk) = 0;

    // Stat, and where one open does both, a plain file opened for reading as
    // OpenRead opens it; `file` null otherwise (OpenRead then, when needed).
    virtual int Examine(const std::string &path, FileInfo &info, std::unique_ptr<InputFile> &file)
    {
        file.reset();
        return Stat(path, info);
    }

    // Opens a plain file for reading; a link is refused (kPatchLinkInPath).
    // While open, other programs cannot delete or rename it where the
    // platform allows.
    virtual int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) = 0;

    // Creates a new file, exclusively: when anything exists at the name (a
    // file, a link, a hard link, a directory) it fails with
    // kPatchLeftoverInTheWay and touches nothing.
    virtual int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) = 0;

    // Renames a file (or a link itself) within the tree; fails when anything
    // exists at `to` (kPatchLeftoverInTheWay). Durable once SyncDirectory has
    // been called for both parents (Windows: at once, written through).
    virtual int Rename(const std::string &from, const std::string &to) = 0;

    // Removes a file, or a link itself (never what it points to), clearing
    // the read-only attribute first. Nothing at the name is success; a
    // directory is refused.
    virtual int Remove(const std::string &path) = 0;

    // Whether the directory `dir` ("" for the root) may hold a name ending in
    // '~', as each of the engine's own temporaries (NAME.vtnew~, NAME.vtold~,
    // NAME.vtrun~, NAME.vtbak~) does: `may` is false only when one listing of
    // the directory found none, or the directory is not there (a Stat of any
    // name in it then gives Missing too). A step then knows those names are
    // free without looking for each: under Wine every look for a name that
    // is not there is a scan of the whole directory. A listing under Wine
    // leaves out a link to nothing; CreateNew and Rename still refuse one at
    // the name. Without a listing: true.
    virtual int MayHoldTemporaries(const std::string &dir, bool &may)
    {
        (void)dir;
        may = true;
        return 0;
    }

    // Removes an empty directory; fails when it holds anything.
    virtual int RemoveDir(const std::string &path) = 0;

    // Makes a directory; fails when anything exists at the name.
    virtual int MakeDirectory(const std::string &path) = 0;

    // Sets or clears the read-only attribute of a file (natively, the write
    // permissions).
    virtual int SetReadOnly(const std::string &path, bool readOnly) = 0;

    // Makes the creations, renames and removals in a directory ("" for the
    // root) durable.
    virtual int SyncDirectory(const std::string &path) = 0;
    // The same for several directories, which may be flushed together; on
    // failure `failed` names one that could not be.
    virtual int SyncDirectories(const std::vector<std::string> &paths, std::string &failed)
    {
        for (const std::string &p : paths)
            if (int r = SyncDirectory(p)) {
                failed = p;
                return r;
            }
        return 0;
    }

    // Makes the content of plain files durable, each written and closed
    // before (OutputFile::Close); never through a link (kPatchLinkInPath).
    // They may be flushed together, on several threads, so that the disk
    // takes the writes at once; a tree may flush through the handle that
    // made the file, kept from its making. On failure `failed` names a file that could
    // not be flushed.
    virtual int FlushFiles(const std::vector<std::string> &paths, std::string &failed) = 0;
    // FlushFiles, calling `wait` on this thread every few milliseconds while
    // the disk works where the tree can: a large file's flush takes seconds.
    virtual int FlushFilesWaiting(const std::vector<std::string> &paths, std::string &failed,
                                  const std::function<void()> &wait)
    {
        (void)wait;
        return FlushFiles(paths, failed);
    }

    // What tells the root from every other folder of the machine, whatever
    // its path or name: its volume and its file number, as text. The
    // engine's journals are bound to it, so that one copied from another
    // folder is never acted on here.
    virtual int Identity(std::string &id) = 0;

    // Takes the root for this tree alone, until the tree is destroyed: one
    // update of a directory at a time, whichever process or thread asks.
    // kPatchDirectoryBusy when another tree (here or in another process)
    // holds it; the lock goes with the tree, or with the process if it dies.
    virtual int Lock() = 0;
};

// The platform's own file system under `root` (UTF-8; on Windows a Windows
// path). kPatchBadDirectory when `root` is not a directory.
int OpenNativeTree(const std::string &root, std::unique_ptr<FileTree> &tree);

// Reads a whole file named by a full path, for the patch file itself.
int OpenNativeFile(const std::string &path, std::unique_ptr<InputFile> &file);
