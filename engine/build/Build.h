// Building a patch from two directory trees (the release engineer's side).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PatchFormat.h"

// Called with (files done, files in all, current path).
using BuildProgress = std::function<void(size_t done, size_t total, const std::string &path)>;

struct BuildStats {
    size_t added = 0, replaced = 0, deleted = 0, unchanged = 0;
    // Deltas that read another old file than their own, and the unchanged
    // files among those (sources).
    size_t fromOthers = 0, sources = 0;
    size_t codeDeltas = 0;  // entries coded as code deltas (format 5)
};

// Returns true and the patch bytes in `patch`, or false and a reason.
// `write`: how the streams are cut into blocks and coded (tests choose).
// Without `codeDeltas` no entry is a code delta: the patch is of format 4.
bool BuildPatchFromDirectories(const std::string &oldDir, const std::string &newDir, std::vector<uint8_t> &patch,
                               BuildStats &stats, std::string &error, const BuildProgress &progress,
                               const WriteOptions &write = WriteOptions(), bool codeDeltas = true);
