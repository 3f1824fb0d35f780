// The few file operations the engine needs, behind an interface so that the
// native tests can stop a step at any one of them. Paths are UTF-8 with '/'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class InputFile {
public:
    virtual ~InputFile() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset`; false on any error or short read.
    virtual bool ReadAt(uint64_t offset, void *buffer, size_t size) = 0;
};

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Returns a PatchResult.
    virtual int Write(const void *data, size_t size) = 0;
    // Flushes to the disk and closes; returns a PatchResult.
    virtual int Commit() = 0;
};

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isLink = false;  // a symbolic link, junction or other reparse point
    uint64_t size = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) = 0;
    // Creates or truncates.
    virtual int Create(const std::string &path, std::unique_ptr<OutputFile> &file) = 0;
    // Fails when `to` exists.
    virtual int Rename(const std::string &from, const std::string &to) = 0;
    virtual int Remove(const std::string &path) = 0;
    virtual int RemoveDir(const std::string &path) = 0;
    virtual int MakeDirectory(const std::string &path) = 0;
    virtual FileInfo Stat(const std::string &path) = 0;
};

// The platform's own file system.
std::unique_ptr<FileSystem> MakeNativeFileSystem();
