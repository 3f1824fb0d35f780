// One block of a patch: stored, LZMA2 or zstd, decoded in one go into a
// buffer of the size the index gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum BlockCodec : uint8_t { kCodecStored = 0, kCodecLzma2 = 1, kCodecZstd = 2 };

// The largest LZMA2 dictionary a block may ask for, whatever its size: the
// applier allocates what the property byte says.
constexpr uint32_t kMaxDictBytes = 4u << 20;

// Bytes of working memory decoding a block of `decodedSize` may take beyond
// its input and output (the LZMA2 dictionary, the decoders' own state).
size_t BlockWorkingMemory(uint8_t codec, size_t decodedSize);

// Decodes `in` into exactly `outSize` bytes; every byte of `in` must be used.
// Returns a PatchResult (kPatchCorrupt for anything that does not fit).
int DecodeBlock(uint8_t codec, const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize);

// A decoder of one codec whose state (the LZMA2 dictionary, zstd's context)
// is kept from one block to the next: a step decodes thousands of blocks,
// and setting up each afresh allocates and clears that memory every time.
// Used by one thread at a time.
class BlockDecoder {
public:
    explicit BlockDecoder(uint8_t codec);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;

    uint8_t Codec() const { return m_codec; }
    // As DecodeBlock, in this decoder's codec.
    int Decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize);
    // What its state holds, reckoned as BlockWorkingMemory reckons it for
    // the last block it decoded (0 before the first).
    size_t Bytes() const { return m_bytes; }

private:
    struct State;
    uint8_t m_codec;
    size_t m_bytes = 0;
    State *m_state;
};

// The smallest coding of `data` among the codecs, with zstd preferred while
// it stays within a hair of LZMA2 (it decodes several times faster); stored
// when neither saves anything. `only` >= 0 forces that codec (tests).
std::vector<uint8_t> EncodeBlock(const uint8_t *data, size_t size, uint8_t &codec, int only = -1);
