// Broken and hostile patch files, each with the result it must be refused with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BadPatch {
    std::string name;
    std::vector<uint8_t> bytes;
    int result;
};

std::vector<BadPatch> MakeBadPatches();

// Each bound on the paths of an index: paths just at it and just past it.
struct PathBound {
    std::string name;
    std::vector<std::string> atBound, pastBound;
};
std::vector<PathBound> MakePathBounds();

// Each bound of what the applier holds for an index: a patch just at it,
// which the reader accepts, and one just past it, refused with `result`.
struct BoundPair {
    std::string name;
    std::vector<uint8_t> atBound, pastBound;
    int result;
};
std::vector<BoundPair> MakeBoundPairs();
