// The decoded streams of a step, read in order by the thread that applies
// it, while worker threads decode blocks ahead of need, by when each is
// expected to be needed. What the blocks in flight hold is bounded
// (DecodeBudget, plus one block), whatever the patch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PatchFormat.h"

class WorkerPool;

// Called while waiting for a block: false stops the wait (kPatchCancelled).
using WaitTick = std::function<bool()>;

constexpr size_t kDecodeBudget = 16u << 20;
constexpr size_t kLeastDecodeBudget = 4u << 20;

// The budget of the blocks in flight: kDecodeBudget less what the step holds
// for the index (its entries, paths, folders and blocks), at least
// kLeastDecodeBudget, so that the two together stay within a fixed sum.
size_t DecodeBudget(const PatchIndex &index);

class StepStreams {
public:
    // `entries`: those the step will decode, in index order (each one of
    // `index.entries`); only their blocks are decoded. `pool` may be null: then blocks are decoded on the
    // calling thread, those ahead when it needs one. `budget` 0 is
    // DecodeBudget(index).
    StepStreams(ByteSource &patch, const PatchIndex &index, const std::vector<const PatchEntry *> &entries,
                WorkerPool *pool, size_t budget = 0);
    ~StepStreams();
    StepStreams(const StepStreams &) = delete;
    StepStreams &operator=(const StepStreams &) = delete;

    // Bytes of stream `s` at `offset` (which only moves forward): at least
    // one and at most `want`, in `data`, valid until the next call for `s`.
    // Returns a PatchResult; kPatchCorrupt when the stream ends first.
    int Get(int s, uint64_t offset, size_t want, const uint8_t *&data, size_t &got, const WaitTick &tick);

    // The decoder's word that stream `s` will be read at `offset` once
    // `entry` (one of those the step decodes) has made `produced` bytes: the
    // block there is decoded ahead in its turn among the others by it, in
    // place of where the entry's parts spread evenly would put it. The first
    // word for a block stands; a later one only moves it earlier.
    void Expect(const PatchEntry &entry, int s, uint64_t offset, uint64_t produced);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
