// Copies from the new file read back what the step has written of it: from
// the staged file itself, so that what the applier holds does not grow with
// the file. A copy of a function the new file keeps twice is mostly followed
// by copies of its neighbours: a few cached blocks turn them into few reads.
#pragma once

#include <cstdint>

#include "BlockCache.h"
#include "Delta.h"

class WrittenReader {
public:
    explicit WrittenReader(const ReadBack &source) : m_source(source), m_cache(kSlots, kBlock) {}

    // `n` bytes at `offset`, all below `written` (what the sink has had);
    // returns a PatchResult.
    int Read(uint64_t offset, uint8_t *dst, size_t n, uint64_t written);

private:
    static constexpr size_t kBlock = 16 << 10;
    static constexpr size_t kSlots = 16;

    const ReadBack &m_source;
    BlockCache m_cache;
};
