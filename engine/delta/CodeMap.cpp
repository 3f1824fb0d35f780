/*
 * Turns a code map into bytes and back, and answers where an old address went. PutCodeMap and
 * ReadCodeMap share one layout: kind, new base, anchor count, then for each anchor the gap from
 * the previous address and the zigzagged change of shift. Reading checks each value before using
 * it and ends by building the bucket table. Map narrows its search with that table, which must be
 * rebuilt whenever the anchors change.
 */
#include "CodeMap.h"

#include <algorithm>

#include "LittleEndian.h"
#include "patch_result.h"

namespace {

// LEB128 of at most 64 bits in its shortest form, as the index's.
int Varint(const MapByte &next, uint64_t &available, uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t b;
        if (available == 0)
            return kPatchBadDelta;
        if (int r = next(b))
            return r;
        --available;
        // The tenth byte has room for bit 63 alone, so it may be at most 1. A zero byte after the
        // first adds nothing: 0x80 0x00 would be a second spelling of 0.
        if ((shift == 63 && b > 1) || (shift > 0 && b == 0))
            return kPatchBadDelta;
        v |= uint64_t{b & 0x7fu} << shift;
        if (b < 0x80)
            return kPatchOk;
    }
    return kPatchBadDelta;
}

// Zigzag keeps small values of either sign short: 0, -1, 1, -2 become 0, 1, 2, 3.
int64_t Unzig(uint64_t z) { return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1); }
uint64_t Zig(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

}  // namespace

uint64_t CodeMap::Map(uint64_t address) const
{
    auto from = anchors.begin(), to = anchors.end();
    const uint64_t bucket = address >> kBucketShift;
    if (!m_buckets.empty() && bucket < m_buckets.size()) {
        to = anchors.begin() + (bucket + 1 < m_buckets.size() ? m_buckets[bucket + 1] : anchors.size());
        from = anchors.begin() + m_buckets[bucket];
    } else if (!m_buckets.empty()) {
        from = to;
    }
    // If no anchor in the bucket is at or before the address, this gives the bucket's start, and
    // the anchor before it, from an earlier bucket, applies. Past the last bucket the range is
    // empty at the end, so the last anchor applies.
    auto it = std::upper_bound(from, to, address,
                               [](uint64_t a, const CodeAnchor &anchor) { return a < anchor.address; });
    if (it == anchors.begin())
        return address;
    return address + static_cast<uint64_t>(static_cast<int64_t>((it - 1)->shift));
}

void CodeMap::Index()
{
    m_buckets.clear();
    if (anchors.empty())
        return;
    m_buckets.resize(static_cast<size_t>((uint64_t{anchors.back().address} >> kBucketShift) + 1));
    size_t a = 0;
    for (size_t b = 0; b < m_buckets.size(); ++b) {
        // The index carries over between buckets, so one pass suffices if anchors are sorted. An
        // empty bucket gets the next anchor's index: addresses 0x1000 and 0x25000 give 0, 1, 1.
        while (a < anchors.size() && (uint64_t{anchors[a].address} >> kBucketShift) < b)
            ++a;
        m_buckets[b] = static_cast<uint32_t>(a);
    }
}

bool IsSaneImageBase(ImageKind kind, uint64_t base)
{
    const uint64_t limit = kind == ImageKind::Pe32 ? 1ull << 32 : 1ull << 47;
    return base % 4096 == 0 && base < limit;
}

int ReadCodeMap(const MapByte &next, uint64_t available, ImageKind kind, uint64_t oldSize, CodeMap &map)
{
    map = CodeMap();
    uint64_t v;
    if (int r = Varint(next, available, v))
        return r;
    if (v != static_cast<uint64_t>(kind))
        return kPatchBadDelta;
    map.kind = kind;
    if (int r = Varint(next, available, map.newBase))
        return r;
    if (!IsSaneImageBase(kind, map.newBase))
        return kPatchBadDelta;
    uint64_t count;
    if (int r = Varint(next, available, count))
        return r;
    if (count > kMaxCodeAnchors)
        return kPatchTooLarge;
    // Each anchor moves at least one byte of the old file, and takes at least
    // two bytes of the map: a count is refused before room is made for it.
    if (count > oldSize || count > available / 2)
        return kPatchBadDelta;
    map.anchors.reserve(static_cast<size_t>(count));
    const uint64_t limit = kCodeAddressLimit;
    const int64_t most = int64_t{1} << 31;
    uint64_t address = 0;
    int64_t shift = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t gap, z;
        if (int r = Varint(next, available, gap))
            return r;
        if (int r = Varint(next, available, z))
            return r;
        // Subtracting from the limit avoids overflow, as address stays below it. Only the first
        // anchor may have gap 0, being at address 0.
        if ((i > 0 && gap == 0) || gap >= limit - address)
            return kPatchBadDelta;
        address += gap;
        const int64_t change = Unzig(z);
        // Within 2 GiB either way, and where it moves the anchor within the space.
        if (change <= -2 * most || change >= 2 * most)
            return kPatchBadDelta;
        shift += change;
        if (shift < -most || shift >= most)
            return kPatchBadDelta;
        const int64_t moved = static_cast<int64_t>(address) + shift;
        if (moved < 0 || static_cast<uint64_t>(moved) >= limit)
            return kPatchBadDelta;
        map.anchors.push_back({static_cast<uint32_t>(address), static_cast<int32_t>(shift)});
    }
    map.Index();
    return kPatchOk;
}

void PutCodeMap(std::vector<uint8_t> &out, const CodeMap &map)
{
    PutVarint(out, static_cast<uint64_t>(map.kind));
    PutVarint(out, map.newBase);
    PutVarint(out, map.anchors.size());
    uint64_t address = 0;
    int64_t shift = 0;
    // Anchors must be strictly increasing, or the unsigned gap wraps. Anchors (0x1000, +16) and
    // (0x3000, +8) are written as 0x1000, 32, 0x2000, 15.
    for (const CodeAnchor &a : map.anchors) {
        PutVarint(out, uint64_t{a.address} - address);
        PutVarint(out, Zig(int64_t{a.shift} - shift));
        address = a.address;
        shift = a.shift;
    }
}
