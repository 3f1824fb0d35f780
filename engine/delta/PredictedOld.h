// The predicted old file of a code delta: the old file with each reference's
// bytes as they would read had its target and itself moved by the code map.
// Where code merely moved, these are the new file's bytes. The applier never
// holds it whole: each read of the old file gets the references it overlaps
// predicted, from a few cached windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BlockCache.h"
#include "CodeMap.h"
#include "CodeRefs.h"
#include "Delta.h"

// The longest reference body: a reference that starts this far before a
// range may still reach into it.
constexpr size_t kMaxRefWidth = 8;

// Writes into `data`, which holds the old bytes [from, from + n), the
// predicted bytes of each of `refs` (in the order of `at`) that overlaps it.
void PredictRefs(const CodeImage &image, const CodeMap &map, const std::vector<CodeRef> &refs, uint64_t from,
                 uint8_t *data, size_t n);

// The whole predicted old file, for the builder. Returns a PatchResult.
int PredictWhole(const CodeImage &image, ImageBytes &bytes, const CodeMap &map, std::vector<uint8_t> &data);

// How many bytes of windows PredictedOld predicts for copies that read the
// old file's [from, from + length) ranges in this order: the applier's work
// for a code delta, beyond a plain delta's, grows with it.
struct OldRange {
    uint64_t from, length;
};
uint64_t PredictedBytes(const std::vector<OldRange> &reads);

// Exactly `n` bytes at `offset` of the old file; returns a PatchResult.
using OldRead = std::function<int(uint64_t offset, uint8_t *dst, size_t n)>;

class PredictedOld {
public:
    // Opens the old file (`size` bytes, read by `read`) as an image and reads
    // the map from `mapByte` (at most `mapBytes` of them). An old file that is
    // not an image is kPatchBadDelta; so is a map out of its bounds
    // (ReadCodeMap).
    static int Open(const OldRead &read, uint64_t size, const MapByte &mapByte, uint64_t mapBytes,
                    const WorkTick &tick, std::unique_ptr<PredictedOld> &out);

    // Exactly `n` bytes at `offset` (within the file) of the predicted old
    // file; returns a PatchResult.
    int Read(uint64_t offset, uint8_t *dst, size_t n);

    // The old file as `image`, predicted by `map`.
    PredictedOld(const OldRead &read, uint64_t size, std::unique_ptr<CodeImage> image, CodeMap map,
                 const WorkTick &tick);

private:
    friend uint64_t PredictedBytes(const std::vector<OldRange> &reads);
    // Copies jump about the old file: code that moved comes from all over
    // it. Many small windows keep the places they come back to: the
    // compiler's rustdoc decodes in 0.23 s with 1024 of 4 KiB, 0.43 s with
    // 512, 0.37 s with 256 of 16 KiB and 1.7 s with 16 of them.
    static constexpr size_t kWindow = 4 << 10;
    static constexpr size_t kSlots = 1024;
    static_assert(kWindow * kSlots + kMaxCodeAnchors * sizeof(CodeAnchor) <= kCodeDeltaHeld,
                  "what a code delta holds is taken from the decode budget");

public:
    // The old file as the image reads it.
    class Bytes : public ImageBytes {
    public:
        Bytes(const OldRead &read, uint64_t size, const WorkTick &tick) : m_read(read), m_size(size), m_tick(tick) {}
        uint64_t Size() const override { return m_size; }
        int Read(uint64_t offset, uint8_t *dst, size_t n) override;

    private:
        const OldRead &m_read;
        uint64_t m_size;
        const WorkTick &m_tick;
    };

private:

    int Load(uint64_t window, uint8_t *room);

    const OldRead &m_read;
    uint64_t m_size;
    const WorkTick &m_tick;
    Bytes m_bytes;
    std::unique_ptr<CodeImage> m_image;
    CodeMap m_map;
    BlockCache m_cache;
    std::vector<CodeRef> m_refs;
};
