/*
 * Reads back what has been written of a growing file through a few cached blocks. Read walks the
 * range block by block; Cached finds each one or loads it over the least recently used slot.
 */
#include "WrittenReader.h"

#include <algorithm>
#include <cstring>

#include "patch_result.h"

WrittenReader::Slot *WrittenReader::Cached(uint64_t block, int &result)
{
    result = kPatchOk;
    for (Slot &s : m_slots)
        if (s.block == block) {
            s.used = ++m_clock;
            return &s;
        }
    Slot *slot;
    if (m_slots.size() < kSlots) {
        m_slots.emplace_back();
        slot = &m_slots.back();
        slot->data.resize(kBlock);
    } else {
        // m_clock rises with each hit or load, so the smallest `used` was touched longest ago.
        slot = &*std::min_element(m_slots.begin(), m_slots.end(),
                                  [](const Slot &a, const Slot &b) { return a.used < b.used; });
    }
    // A failed read may leave the buffer half overwritten, which must not pass for the old block.
    slot->block = kEmpty;  // until the read succeeds
    if ((result = m_source(block * kBlock, slot->data.data(), kBlock)) != kPatchOk)
        return nullptr;
    slot->block = block;
    slot->used = ++m_clock;
    return slot;
}

int WrittenReader::Read(uint64_t offset, uint8_t *dst, size_t n, uint64_t written)
{
    // Compared by subtraction, as offset + n could wrap.
    if (offset > written || n > written - offset)
        return kPatchInternalError;
    while (n > 0) {
        const uint64_t block = offset / kBlock, start = block * kBlock;
        // Only whole blocks are kept: the rest of the file is still being
        // written, and what follows the last one is read as it is.
        if (written - start < kBlock)
            return m_source(offset, dst, n);
        int r;
        const Slot *slot = Cached(block, r);
        if (slot == nullptr)
            return r;
        // Stops at the block's end; the next round starts at the following block. The slot is
        // copied from before another Cached call can refill it.
        const size_t from = static_cast<size_t>(offset - start), take = std::min(n, kBlock - from);
        memcpy(dst, slot->data.data() + from, take);
        dst += take;
        offset += take;
        n -= take;
    }
    return kPatchOk;
}
