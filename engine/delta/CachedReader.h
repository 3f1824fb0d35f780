// Copies read a file in short pieces, jumping about it, and mostly come back
// to the neighbours of earlier ones: a few cached blocks, the least recently
// used one replaced, turn them into few reads. The old file where it cannot
// be mapped reads through one, and so does what the step has written of the
// new file (from the staged file itself, so that what the applier holds does
// not grow with the file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlockCache.h"
#include "Delta.h"

class CachedReader {
public:
    enum class Ends {
        Fixed,    // the file's end is where it stays: its last block, short, is cached too
        Growing,  // the file is still being written: only whole blocks are cached
    };

    // Up to `slots` blocks of `blockBytes` read from `source`, which must
    // outlive the reader. With `tick`, each block read is work the caller
    // may stop (kPatchCancelled); copies that jump between more places than
    // the cache holds read a block per byte.
    CachedReader(const ReadBack &source, size_t slots, size_t blockBytes, Ends ends, const WorkTick *tick)
        : m_source(source), m_blockBytes(blockBytes), m_ends(ends), m_tick(tick), m_cache(slots, blockBytes)
    {
    }

    // `n` bytes at `offset`, all below `end` (the file's size, or what has
    // been written of it); returns a PatchResult.
    int Read(uint64_t offset, uint8_t *dst, size_t n, uint64_t end);

private:
    int Load(uint64_t offset, uint8_t *dst, size_t n);

    const ReadBack &m_source;
    const size_t m_blockBytes;
    const Ends m_ends;
    const WorkTick *m_tick;
    BlockCache m_cache;
};
