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
