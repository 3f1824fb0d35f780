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

// The smallest coding of `data` among the codecs, with zstd preferred while
// it stays within a hair of LZMA2 (it decodes several times faster); stored
// when neither saves anything. `only` >= 0 forces that codec (tests).
std::vector<uint8_t> EncodeBlock(const uint8_t *data, size_t size, uint8_t &codec, int only = -1);
