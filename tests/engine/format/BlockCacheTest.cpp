// The cache of blocks the decoder reads the old file and the written part of
// the new one through: the blocks asked for last are kept, each other one is
// read again, and a block whose read failed is never kept.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BlockCache.h"
#include "patch_result.h"

namespace {

constexpr size_t kBytes = 8;

// Asks for each of `asked` in turn, a block filled with its own number when
// read; returns the blocks that were read, and fails when a block given back
// is not the one asked for.
std::vector<uint64_t> Reads(BlockCache &cache, const std::vector<uint64_t> &asked)
{
    std::vector<uint64_t> reads;
    for (uint64_t block : asked) {
        const uint8_t *data = nullptr;
        EXPECT_EQ(kPatchOk, cache.Get(block, [&](uint8_t *room) {
                      reads.push_back(block);
                      memset(room, static_cast<int>(block), kBytes);
                      return kPatchOk;
                  }, data));
        EXPECT_EQ(std::vector<uint8_t>(kBytes, static_cast<uint8_t>(block)), std::vector<uint8_t>(data, data + kBytes))
            << "block " << block;
    }
    return reads;
}

}  // namespace

TEST(BlockCache, KeepsTheBlocksAskedForLastAndNoMoreThanItsSlots)
{
    const struct {
        const char *name;
        size_t slots;
        std::vector<uint64_t> asked, read;
    } cases[] = {
        {"one block asked again", 2, {7, 7, 7}, {7}},
        {"two blocks in two slots", 2, {1, 2, 1, 2}, {1, 2}},
        {"a third in place of the one used least recently", 2, {1, 2, 1, 3, 1, 2}, {1, 2, 3, 2}},
        {"the one replaced asked for again", 2, {1, 2, 3, 1, 2}, {1, 2, 3, 1, 2}},
        {"one slot", 1, {1, 2, 1, 1}, {1, 2, 1}},
        {"more slots than blocks", 4, {5, 6, 5, 6}, {5, 6}},
    };
    for (const auto &c : cases) {
        BlockCache cache(c.slots, kBytes);
        EXPECT_EQ(c.read, Reads(cache, c.asked)) << c.name;
    }
}

TEST(BlockCache, ABlockWhoseReadFailedIsReadAgain)
{
    BlockCache cache(1, kBytes);
    ASSERT_EQ(std::vector<uint64_t>({3}), Reads(cache, {3}));
    for (int failure : {kPatchIoError, kPatchCancelled}) {
        const uint8_t *data = nullptr;
        EXPECT_EQ(failure, cache.Get(4, [&](uint8_t *) { return failure; }, data));
    }
    EXPECT_EQ(std::vector<uint64_t>({4, 3}), Reads(cache, {4, 4, 3}));
}
