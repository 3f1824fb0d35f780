// The builder's choice of old files a new file's delta may read instead of
// its own old version: a file renamed (names equal once runs of digits are
// folded), moved to another folder, or of similar content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hashes of the file's 16-byte windows at positions its content chooses
// (about one in 32), sorted, each once: shared windows survive insertions.
std::vector<uint64_t> Fingerprint(const uint8_t *data, size_t size);

// `path` with each run of ASCII digits folded to one '#':
// `m.cpython-311-x86_64.so` and `m.cpython-312-x86_64.so` are one name.
std::string FoldDigits(const std::string &path);

class BaseFinder {
public:
    // The old tree's relative paths, and each file's Fingerprint.
    BaseFinder(const std::vector<std::string> &oldPaths, std::vector<std::vector<uint64_t>> fingerprints);

    // Up to `most` old files (indexes into oldPaths), best first, never
    // `exclude`: when `byName`, those whose path is equal with digits folded,
    // then those of the same file name in another folder; then those that
    // share the most of `fingerprint`'s windows (at least a tenth).
    std::vector<size_t> Candidates(const std::string &newPath, const std::vector<uint64_t> &fingerprint,
                                   size_t exclude, size_t most, bool byName) const;

private:
    std::vector<std::pair<std::string, size_t>> m_folded, m_names;  // sorted by key
    std::vector<std::pair<uint64_t, uint32_t>> m_windows;            // sorted: window hash, old file
};
