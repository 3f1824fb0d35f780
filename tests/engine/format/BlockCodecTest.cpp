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

// A decoder keeps its state from block to block, as the step's workers keep
// theirs: each block still decodes as by a fresh one, after blocks of other
// sizes and after one that failed.
TEST(BlockCodec, ADecoderKeptFromBlockToBlockDecodesEachAsAFreshOne)
{
    std::mt19937 rng(4);
    const std::string large = ProgramLike(rng, 1u << 20), small = ProgramLike(rng, 70000);
    for (int codec : {kCodecLzma2, kCodecZstd}) {
        uint8_t used;
        const auto a = EncodeBlock(reinterpret_cast<const uint8_t *>(large.data()), large.size(), used, codec);
        const auto b = EncodeBlock(reinterpret_cast<const uint8_t *>(small.data()), small.size(), used, codec);
        std::vector<uint8_t> cut(a.begin(), a.end() - 1);
        BlockDecoder decoder(static_cast<uint8_t>(codec));
        const struct {
            const std::vector<uint8_t> &in;
            const std::string &want;
            int result;
        } blocks[] = {{a, large, kPatchOk}, {b, small, kPatchOk}, {cut, large, kPatchCorrupt},
                      {a, large, kPatchOk}, {a, large, kPatchOk},  {b, small, kPatchOk}};
        for (size_t i = 0; i < sizeof blocks / sizeof blocks[0]; ++i) {
            std::vector<uint8_t> out(blocks[i].want.size());
            ASSERT_EQ(blocks[i].result, decoder.Decode(blocks[i].in.data(), blocks[i].in.size(), out.data(), out.size()))
                << "codec " << codec << ", block " << i;
            if (blocks[i].result == kPatchOk)
                EXPECT_TRUE(std::string(out.begin(), out.end()) == blocks[i].want) << "codec " << codec << ", block " << i;
            EXPECT_EQ(blocks[i].result == kPatchOk ? BlockWorkingMemory(static_cast<uint8_t>(codec), out.size()) : 0u,
                      decoder.Bytes());
        }
    }
}
