// Blocks of a file that short reads keep coming back to, the least recently
// used one replaced by the next asked for: a few cached blocks turn many
// short reads into few whole ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "patch_result.h"

class BlockCache {
public:
    // At most `slots` blocks of `blockBytes` each, taken as they are first used.
    BlockCache(size_t slots, size_t blockBytes);

    // Block `block` in `data`: the one held, or read by `load(uint8_t *room)`
    // into `blockBytes` of room, which returns a PatchResult. A block whose
    // read fails is not held, and its result is returned.
    template <class Load>
    int Get(uint64_t block, Load &&load, const uint8_t *&data)
    {
        Slot *slot = Find(block);
        if (slot == nullptr) {
            slot = Claim();
            if (int r = load(slot->data.data()))
                return r;
            slot->block = block;
            m_where[block] = slot;
        }
        slot->used = ++m_clock;
        m_last = slot;
        data = slot->data.data();
        return kPatchOk;
    }

private:
    static constexpr uint64_t kEmpty = ~0ull;
    struct Slot {
        uint64_t block = kEmpty;
        uint64_t used = 0;
        std::vector<uint8_t> data;  // not cleared: every block is read before use
    };
    Slot *Find(uint64_t block);
    // A slot holding no block: a new one while there is room, else the least
    // recently used.
    Slot *Claim();

    size_t m_slots;
    size_t m_blockBytes;
    std::vector<Slot> m_cache;  // reserved: pointers into it stay valid
    std::unordered_map<uint64_t, Slot *> m_where;
    Slot *m_last = nullptr;
    uint64_t m_clock = 0;
};
