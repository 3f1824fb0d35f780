// The code map of a code delta: where the builder found that the old image's
// addresses went in the new one. Anchors (old address, shift), strictly
// increasing, define M(x) = x + the shift of the last anchor at or before x
// (x itself before the first). With it the applier predicts each reference of
// the old file as it would read had its target and itself moved by M.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CodeRefs.h"

// Held in 8 bytes: addresses relative to the image base below 4 GiB, shifts
// within 2 GiB either way.
struct CodeAnchor {
    uint32_t address = 0;
    int32_t shift = 0;
};

struct CodeMap {
    ImageKind kind = ImageKind::Pe32;
    uint64_t newBase = 0;  // the new image's base, for absolute references
    std::vector<CodeAnchor> anchors;

    uint64_t Map(uint64_t address) const;
    // Once the anchors are set: for each 64 KiB of addresses up to the last
    // anchor's, where its anchors start, so that Map searches only those
    // (of a large image's half a million anchors, a binary search over all
    // misses the cache at every step). At most 256 KiB.
    void Index();

private:
    static constexpr int kBucketShift = 16;
    std::vector<uint32_t> m_buckets;
};

// Bounds of a map (docs/patch-format.md): what the 32-bit applier holds for
// it stays within 4 MiB.
constexpr uint32_t kMaxCodeAnchors = 1u << 19;
// Anchors lie below this address, and move no byte past it: a PE image spans
// less than 4 GiB, and so does every ELF file we read.
constexpr uint64_t kCodeAddressLimit = 1ull << 32;
// Image bases are page-aligned and within the kind's address space.
bool IsSaneImageBase(ImageKind kind, uint64_t base);

// Gives the next byte of the map; returns a PatchResult.
using MapByte = std::function<int(uint8_t &)>;

// Reads a map of at most `available` bytes for an old image of `kind` and
// `oldSize` bytes. Every bound is checked before anything is held: kPatchTooLarge
// beyond kMaxCodeAnchors, kPatchBadDelta for anything else out of its bounds
// (another kind, a base or address out of the space, anchors not strictly
// increasing, a varint not in its shortest form).
int ReadCodeMap(const MapByte &next, uint64_t available, ImageKind kind, uint64_t oldSize, CodeMap &map);
void PutCodeMap(std::vector<uint8_t> &out, const CodeMap &map);
