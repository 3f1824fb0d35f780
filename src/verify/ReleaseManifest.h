// The release manifest (docs/release-manifest.md): what one edition's
// release consists of, file by file, as the release build wrote it. Reading
// it is as strict as reading a patch: size, checksum, then every field
// within its bounds. Besides its own release, a manifest describes earlier
// releases of the edition, so that an installation can be told to be one of
// them. No file I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Sha256.h"

constexpr char kManifestMagic[8] = {'V', 'T', 'R', 'M', 'A', 'N', 'I', 'F'};
constexpr uint16_t kManifestVersion = 2;
constexpr size_t kManifestHeaderSize = 32;
constexpr size_t kManifestTrailerSize = 32;
constexpr uint32_t kManifestMaxEntries = 65536;
constexpr uint32_t kManifestMaxBody = 16u << 20;
constexpr size_t kManifestMaxName = 64;
constexpr uint64_t kManifestMaxFileSize = 1ull << 40;
constexpr size_t kManifestMaxPath = 1024;
constexpr size_t kManifestMaxEarlier = 255;
constexpr uint64_t kManifestMaxBytes = kManifestHeaderSize + kManifestMaxBody + kManifestTrailerSize;

enum ManifestState : uint8_t { kFilePresent = 1, kFileAbsent = 2 };

struct ManifestEntry {
    ManifestState state = kFilePresent;
    std::string path;  // UTF-8, relative, '/' between components, as in a patch
    uint64_t size = 0;  // 0 for an absent file
    Digest hash{};      // zero for an absent file
    // The releases this version of the file belongs to: every release the
    // manifest describes from `first` to `last`. 0 stands for the manifest's
    // own release (the reader always gives the number). Only the manifest's
    // own release names files that must be absent.
    int first = 0;
    int last = 0;
};

struct ReleaseManifest {
    int release = 0;
    std::string name;  // the edition as people say it: "Vantrell", "Vantrell Pro"
    std::vector<int> earlier;  // the earlier releases it describes, increasing
    std::vector<ManifestEntry> entries;
};

// Whether `e` belongs to `release` of `m` (0: the manifest's own).
bool HoldsFor(const ReleaseManifest &m, const ManifestEntry &e, int release = 0);
// The entries of the manifest's own release: its files and those it no
// longer has.
size_t ReleaseEntryCount(const ReleaseManifest &m);

// Checks the whole manifest and reads it. Returns a result code of
// patch_result.h; on success `manifest` holds it, otherwise it is empty.
int ReadReleaseManifest(const uint8_t *data, size_t size, ReleaseManifest &manifest);

// The bytes of a manifest, checksum included.
std::vector<uint8_t> WriteReleaseManifest(const ReleaseManifest &manifest);

// Two files of one release that Windows would take for one (names folded to
// one, FoldName) or a file where another's path needs a folder: why no
// installation could hold the release, naming both; "" when there are none.
std::string ReleaseNameClash(const std::vector<ManifestEntry> &files);

// The manifest of `release` of the edition `name` from the files of each
// release it describes (`files`, by release; `release` among them; each
// file's state, first and last are not looked at): every file of `release`,
// every file an earlier one had that `release` no longer has as absent, and
// the earlier releases' files. One entry stands for a version of a file that
// releases next to each other in `files` share.
ReleaseManifest ComposeReleaseManifest(const std::string &name, int release,
                                       const std::map<int, std::vector<ManifestEntry>> &files);
