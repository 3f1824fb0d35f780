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

// Manifest entries: a file at its size and SHA-256, or a file that must be
// absent.
ManifestEntry Present(const std::string &path, const std::string &content);
ManifestEntry Absent(const std::string &path);

// A small sound manifest: two files present, one absent.
ReleaseManifest SampleManifest();

std::vector<BadManifest> MakeBadManifests();
