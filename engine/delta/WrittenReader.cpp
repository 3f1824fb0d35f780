#include "WrittenReader.h"

#include <algorithm>
#include <cstring>

#include "patch_result.h"

int WrittenReader::Read(uint64_t offset, uint8_t *dst, size_t n, uint64_t written)
{
    if (offset > written || n > written - offset)
        return kPatchInternalError;
    while (n > 0) {
        const uint64_t block = offset / kBlock, start = block * kBlock;
        // Only whole blocks are kept: the rest of the file is still being
        // written, and what follows the last one is read as it is.
        if (written - start < kBlock)
            return m_source(offset, dst, n);
        const uint8_t *data;
        if (int r = m_cache.Get(block, [&](uint8_t *room) { return m_source(start, room, kBlock); }, data))
            return r;
        const size_t from = static_cast<size_t>(offset - start), take = std::min(n, kBlock - from);
        memcpy(dst, data + from, take);
        dst += take;
        offset += take;
        n -= take;
    }
    return kPatchOk;
}
