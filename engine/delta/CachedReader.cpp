/*
 * Serves short reads from cached blocks, which m_cache fills through Load when they are missing.
 * The first error or cancellation ends Read, with `dst` perhaps partly filled.
 */
#include "CachedReader.h"

#include <algorithm>
#include <cstring>

#include "patch_result.h"

int CachedReader::Load(uint64_t offset, uint8_t *dst, size_t n)
{
    // Asked before each read of the source; bytes already cached come without it.
    if (m_tick != nullptr && !(*m_tick)())
        return kPatchCancelled;
    return m_source(offset, dst, n);
}

int CachedReader::Read(uint64_t offset, uint8_t *dst, size_t n, uint64_t end)
{
    if (offset > end || n > end - offset)
        return kPatchInternalError;
    while (n > 0) {
        const uint64_t block = offset / m_blockBytes, start = block * m_blockBytes;
        // With blocks of 4096 and an end of 10000, block 2 starts at 8192 and has 1808 bytes.
        const size_t have = static_cast<size_t>(std::min<uint64_t>(m_blockBytes, end - start));
        // The rest of a file still being written is read as it is: its
        // block is not whole yet.
        if (have < m_blockBytes && m_ends == Ends::Growing)
            return Load(offset, dst, n);
        const uint8_t *data;
        if (int r = m_cache.Get(block, [&](uint8_t *room) { return Load(start, room, have); }, data))
            return r;
        const size_t from = static_cast<size_t>(offset - start), take = std::min(n, have - from);
        memcpy(dst, data + from, take);
        dst += take;
        offset += take;
        n -= take;
    }
    return kPatchOk;
}
