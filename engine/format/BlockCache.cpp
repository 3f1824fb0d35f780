/*
 * Looks up held blocks for Get and picks the slot a new one goes into. Get fills the slot and
 * enters it in m_where once its read succeeds.
 */
#include "BlockCache.h"

#include <algorithm>

BlockCache::BlockCache(size_t slots, size_t blockBytes) : m_slots(slots), m_blockBytes(blockBytes)
{
    m_cache.reserve(m_slots);
}

BlockCache::Slot *BlockCache::Find(uint64_t block)
{
    if (m_last && m_last->block == block)
        return m_last;
    auto it = m_where.find(block);
    return it == m_where.end() ? nullptr : it->second;
}

BlockCache::Slot *BlockCache::Claim()
{
    Slot *slot;
    if (m_cache.size() < m_slots) {
        m_cache.emplace_back();
        slot = &m_cache.back();
    } else {
        slot = &*std::min_element(m_cache.begin(), m_cache.end(),
                                  [](const Slot &a, const Slot &b) { return a.used < b.used; });
        m_where.erase(slot->block);
    }
    // m_last may still point at this slot, so its old number has to go before its bytes are
    // overwritten.
    slot->block = kEmpty;  // until the read succeeds
    if (slot->data.empty())
        slot->data.resize(m_blockBytes);
    return slot;
}
