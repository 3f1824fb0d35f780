// The linear sweep over an image's code: one pass when the image is opened
// keeps an instruction boundary for every kCheckpointBytes of code, from
// which the sweep of any range starts again and finds what the whole pass
// would have found there.
#pragma once

#include <cstdint>
#include <vector>

#include "CodeRefs.h"
#include "ImageLayout.h"

constexpr uint32_t kCheckpointBytes = 1024;

// Bytes of the file [begin, end) held in memory.
struct Window {
    const uint8_t *data = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
};

// For each code run (in the layout's order), one byte per kCheckpointBytes:
// how far past that point the first instruction starts (under 15).
struct Checkpoints {
    std::vector<uint32_t> first;  // per code run, its first entry in `ahead`
    std::vector<uint8_t> ahead;
};

// The one pass. Returns a PatchResult.
int SweepCode(ImageBytes &bytes, const ImageLayout &layout, Checkpoints &points);

// How far before `from` the bytes of a window must start for SweepRefs.
constexpr uint64_t kSweepBefore = kCheckpointBytes + 64;
// And past `to`.
constexpr uint64_t kSweepAfter = 64;

// Appends the relative references whose bodies start in [from, to), in order;
// `window` holds [from - kSweepBefore, to + kSweepAfter), as far as the file
// goes.
void SweepRefs(const ImageLayout &layout, const Checkpoints &points, const Window &window, uint64_t from, uint64_t to,
    std::vector<CodeRef> &out);
