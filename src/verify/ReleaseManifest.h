// The release manifest (docs/release-manifest.md): what one edition's
// release consists of, file by file, as the release build wrote it. Reading
// it is as strict as reading a patch: size, checksum, then every field
// within its bounds. No file I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Sha256.h"

constexpr char kManifestMagic[8] = {'V', 'T', 'R', 'M', 'A', 'N', 'I', 'F'};
constexpr uint16_t kManifestVersion = 1;
constexpr size_t kManifestHeaderSize = 32;
constexpr size_t kManifestTrailerSize = 32;
constexpr uint32_t kManifestMaxEntries = 65536;
constexpr uint32_t kManifestMaxBody = 16u << 20;
constexpr size_t kManifestMaxName = 64;
constexpr uint64_t kManifestMaxFileSize = 1ull << 40;
constexpr size_t kManifestMaxPath = 1024;
constexpr uint64_t kManifestMaxBytes = kManifestHeaderSize + kManifestMaxBody + kManifestTrailerSize;

enum ManifestState : uint8_t { kFilePresent = 1, kFileAbsent = 2 };

struct ManifestEntry {
    ManifestState state = kFilePresent;
    std::string path;  // UTF-8, relative, '/' between components, as in a patch
    uint64_t size = 0;  // 0 for an absent file
    Digest hash{};      // zero for an absent file
};

struct ReleaseManifest {
    int release = 0;
    std::string name;  // the edition as people say it: "Vantrell", "Vantrell Pro"
    std::vector<ManifestEntry> entries;
};

// Checks the whole manifest and reads it. Returns a result code of
// patch_result.h; on success `manifest` holds it, otherwise it is empty.
int ReadReleaseManifest(const uint8_t *data, size_t size, ReleaseManifest &manifest);

// The bytes of a manifest, checksum included.
std::vector<uint8_t> WriteReleaseManifest(const ReleaseManifest &manifest);
