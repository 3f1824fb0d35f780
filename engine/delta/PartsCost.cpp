/*
 * Measures compressed sizes by really compressing and keeping only the lengths. The rough measure
 * takes each part whole, one after another; the other two share one template that cuts parts into
 * blocks and sums them, differing only in the function that measures a block.
 */
#include "PartsCost.h"

#include <algorithm>
#include <vector>

#include <zstd.h>

#include "BlockCodec.h"
#include "ParallelFor.h"

namespace {

size_t ZstdSize(const uint8_t *data, size_t size, int level)
{
    std::vector<uint8_t> out(ZSTD_compressBound(size));
    const size_t n = ZSTD_compress(out.data(), out.size(), data, size, level);
    // A failed compression counts as the raw size, so callers need no error path.
    return ZSTD_isError(n) ? size : n;
}

// The sum of `cost` over the parts cut into blocks of `blockBytes`, the
// blocks measured on the machine's threads.
template <class Cost>
size_t OverBlocks(const EntryParts &parts, uint32_t blockBytes, Cost cost)
{
    struct Piece {
        const uint8_t *data;
        size_t size;
    };
    std::vector<Piece> pieces;
    // No block spans two parts: 150,000 bytes at a `blockBytes` of 65,536 give two full blocks and
    // one of 18,928. A zero `blockBytes` would never advance.
    for (const auto &p : parts.part)
        for (size_t at = 0; at < p.size(); at += blockBytes)
            pieces.push_back({p.data() + at, std::min<size_t>(blockBytes, p.size() - at)});
    std::vector<size_t> sizes(pieces.size());
    // Each call writes only its own slot, so no lock is needed.
    ParallelFor(pieces.size(), MachineThreads(), [&](size_t i) { sizes[i] = cost(pieces[i].data, pieces[i].size); });
    size_t total = 0;
    for (size_t n : sizes)
        total += n;
    return total;
}

}  // namespace

size_t RoughCost(const std::vector<uint8_t> &bytes)
{
    return ZstdSize(bytes.data(), bytes.size(), 3);
}

size_t RoughCost(const EntryParts &parts)
{
    size_t cost = 0;
    for (const auto &p : parts.part)
        if (!p.empty())
            cost += RoughCost(p);
    return cost;
}

size_t PackedCost(const EntryParts &parts, uint32_t blockBytes)
{
    return OverBlocks(parts, blockBytes, [](const uint8_t *data, size_t size) { return ZstdSize(data, size, 9); });
}

size_t WrittenCost(const EntryParts &parts, uint32_t blockBytes, int codec)
{
    return OverBlocks(parts, blockBytes, [codec](const uint8_t *data, size_t size) {
        uint8_t used;
        return EncodeBlock(data, size, used, codec).size();
    });
}
