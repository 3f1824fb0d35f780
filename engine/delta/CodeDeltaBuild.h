// Making a code delta: the code map that best predicts the new image's
// references from the old one's, then the delta against the predicted old.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodeMap.h"
#include "PatchFormat.h"

struct CodeDeltaStats {
    size_t oldRefs = 0, newRefs = 0, copies = 0, votes = 0, anchors = 0, mapBytes = 0;
    int choice = 0;  // which delta: along the first prediction's matches, along them again, along the blind ones
    uint64_t predictedBytes = 0;  // of windows its apply predicts (PredictedBytes)
};

// The most bytes of windows a code delta's apply may predict, per byte of
// the old file: the rustdoc pair's takes 1.3, the 146 MiB librustc_driver's 6.
constexpr uint64_t kMostPredictedPerOldByte = 2;

// The parts of a kEncCode entry (the map in front of the commands), when
// both versions are images of one kind and its apply predicts at most
// kMostPredictedPerOldByte times the old file; false otherwise.
bool BuildCodeDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize, EntryParts &parts,
                    CodeDeltaStats *stats = nullptr);

// The copies from the old file a delta's commands make: where in the new file,
// where in the old one, how long.
struct DeltaCopy {
    uint64_t newAt, oldAt, length;
};
std::vector<DeltaCopy> CopiesOf(const std::vector<uint8_t> &commands);

// A delta's commands, each with where it writes in the new file and where
// its copy comes from (in the old file, or in the new one for fromNew).
struct DeltaCommandAt {
    uint64_t literal, newAt, from, length;
    bool fromNew;
};
std::vector<DeltaCommandAt> CommandsOf(const std::vector<uint8_t> &commands);
// The parts of a delta that makes `neu` by these commands' copies from `old`
// (each with the differences it needs) and from the new file (those bytes
// that match there; the rest as literals), the rest literals.
EntryParts Reencoded(const std::vector<DeltaCommandAt> &commands, const uint8_t *old, size_t oldSize,
                     const uint8_t *neu, size_t newSize);
