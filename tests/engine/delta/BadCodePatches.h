// Refused code deltas: maps out of their bounds, and a code delta where the
// format has none.
#pragma once

#include <string>
#include <vector>

#include "BadPatches.h"
#include "CodeRefs.h"
#include "PatchFormat.h"

// Each map out of its bounds for an old image of `kind` and `oldSize`
// bytes, with the result its decoding fails with.
struct BadCodeMap {
    std::string name;
    std::vector<uint8_t> map;
    int result;
};
std::vector<BadCodeMap> MakeBadCodeMaps(ImageKind kind, uint64_t oldSize);

// The parts of a code delta with `map` that copies the whole old file.
EntryParts CodeDeltaCopyingAll(const std::vector<uint8_t> &map, uint64_t oldSize);

// Appended to MakeBadPatches().
void AppendBadCodePatches(std::vector<BadPatch> &bad);
