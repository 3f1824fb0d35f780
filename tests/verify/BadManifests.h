// Broken and hostile release manifests, each with the result it must be
// refused with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReleaseManifest.h"

struct BadManifest {
    std::string name;
    std::vector<uint8_t> bytes;
    int result;
};

// Manifest entries: a file at its size and SHA-256 in releases `first` to
// `last` (0: the manifest's own), or a file that must be absent.
ManifestEntry Present(const std::string &path, const std::string &content, int first = 0, int last = 0);
ManifestEntry Absent(const std::string &path, int release = 0);

// A small sound manifest of Release 8 with releases 6 and 7: two files
// present, one absent, then the earlier releases' files.
ReleaseManifest SampleManifest();

std::vector<BadManifest> MakeBadManifests();
