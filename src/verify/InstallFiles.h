// The files of an installation as the confirmation sees them: what stands at
// a path, and the SHA-256 of a file. The platform's file calls stay here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sha256.h"

namespace install {
// kUnknown: it cannot be read, or it is reached through a link, junction or
// other reparse point, which the confirmation does not follow any more than
// the engine does.
enum class EntryKind { kAbsent, kFile, kNotAFile, kUnknown };
}  // namespace install

// The engine's file tree (FileSystem.h) has an EntryKind of its own: the
// files that read the installation through it define
// VANTRELL_INSTALL_KIND_QUALIFIED and name this one install::EntryKind.
#ifndef VANTRELL_INSTALL_KIND_QUALIFIED
using install::EntryKind;
#endif

class InstallFiles {
public:
    virtual ~InstallFiles() = default;
    // `path` is a manifest path: UTF-8, relative, '/' between components.
    virtual install::EntryKind Stat(const std::string &path, uint64_t &size) = 0;
    // Reads the whole file; `bytes` is how much was read.
    virtual bool Hash(const std::string &path, Digest &digest, uint64_t &bytes) = 0;
};

// The installation in `installDir`, a directory in the system code page,
// with or without its trailing separator. Read by the engine's rules: the
// directory itself may be reached through a link (the caller's choice),
// nothing under it is.
std::unique_ptr<InstallFiles> OpenInstallFiles(const std::string &installDir);

// What joins a directory and a name on this platform.
extern const char kPathSeparator;

// Reads `path` (system code page) when it is no larger than `maxSize`.
// Returns a result code: 20 when it cannot be read, 25 when it is too large.
int ReadSmallFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> &bytes);
