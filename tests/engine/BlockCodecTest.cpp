// A block's compressed bytes are exactly its stream: nothing may follow the
// end of the data, not even what a decoder would skip by itself.
#include <gtest/gtest.h>

#include <random>

#include "BlockCodec.h"
#include "Trees.h"
#include "patch_result.h"

TEST(BlockCodec, RefusesBytesAfterTheEndOfTheCompressedData)
{
    std::mt19937 rng(9);
    const std::string text = ProgramLike(rng, 300000);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(text.data());
    // A frame of no content, and one a zstd decoder skips by its magic.
    const std::vector<uint8_t> emptyZstdFrame = {0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x00, 0x01, 0x00, 0x00};
    const std::vector<uint8_t> skippableFrame = {0x50, 0x2a, 0x4d, 0x18, 0x02, 0x00, 0x00, 0x00, 'h', 'i'};
    const struct {
        const char *name;
        std::vector<uint8_t> tail;
    } tails[] = {
        {"one zero byte", {0}},
        {"one byte", {'x'}},
        {"an empty zstd frame", emptyZstdFrame},
        {"a skippable frame", skippableFrame},
    };
    for (int codec : {kCodecLzma2, kCodecZstd}) {
        uint8_t used;
        const std::vector<uint8_t> packed = EncodeBlock(data, text.size(), used, codec);
        ASSERT_EQ(codec, used);
        std::vector<uint8_t> out(text.size());
        ASSERT_EQ(kPatchOk, DecodeBlock(static_cast<uint8_t>(codec), packed.data(), packed.size(), out.data(), out.size()));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data)) << codec;
        for (const auto &t : tails) {
            std::vector<uint8_t> longer = packed;
            longer.insert(longer.end(), t.tail.begin(), t.tail.end());
            EXPECT_EQ(kPatchCorrupt, DecodeBlock(static_cast<uint8_t>(codec), longer.data(), longer.size(), out.data(),
                                                 out.size()))
                << "codec " << codec << ", then " << t.name;
        }
    }
}
