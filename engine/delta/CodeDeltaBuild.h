// Making a code delta: the code map that best predicts the new image's
// references from the old one's, then the delta against the predicted old.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodeMap.h"
#include "PatchFormat.h"

struct CodeDeltaStats {
    size_t oldRefs = 0, newRefs = 0, votes = 0, anchors = 0;
};

// The parts of a kEncCode entry (the map in front of the commands), when
// both versions are images of one kind; false otherwise.
bool BuildCodeDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize, EntryParts &parts,
                    CodeDeltaStats *stats = nullptr);

// The copies from the old file a delta's commands make: where in the new file,
// where in the old one, how long.
struct DeltaCopy {
    uint64_t newAt, oldAt, length;
};
std::vector<DeltaCopy> CopiesOf(const std::vector<uint8_t> &commands);
