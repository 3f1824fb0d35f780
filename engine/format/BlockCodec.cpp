#include "BlockCodec.h"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "patch_result.h"

namespace {

// The dictionary a block may ask for: no more than it could use, the
// power of two that holds it.
uint32_t DictBound(size_t decodedSize)
{
    uint32_t dict = 4096;
    while (dict < decodedSize && dict < kMaxDictBytes)
        dict *= 2;
    return dict;
}

// Raw LZMA2 after its property byte, through `stream`, which keeps its
// dictionary when the next block asks for one of the same size.
int DecodeLzma2(lzma_stream &stream, const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    if (inSize < 1)
        return kPatchCorrupt;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, in, 1) != LZMA_OK)
        return kPatchCorrupt;
    auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
    int r = kPatchCorrupt;
    if (options->dict_size <= DictBound(outSize)) {
        lzma_ret z = lzma_raw_decoder(&stream, filters);
        if (z == LZMA_OK) {
            stream.next_in = in + 1;
            stream.avail_in = inSize - 1;
            stream.next_out = out;
            stream.avail_out = outSize;
            // In one call, as the buffers hold it all: the end marker must
            // come exactly with the last input byte and the last output byte.
            z = lzma_code(&stream, LZMA_FINISH);
            if (z == LZMA_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0)
                r = kPatchOk;
        }
        if (z == LZMA_MEM_ERROR)
            r = kPatchOutOfMemory;
    }
    free(options);
    return r;
}

int DecodeZstd(ZSTD_DCtx *ctx, const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    // One frame, filling the range exactly, that says its own size.
    if (ZSTD_findFrameCompressedSize(in, inSize) != inSize || ZSTD_getFrameContentSize(in, inSize) != outSize)
        return kPatchCorrupt;
    size_t n = ZSTD_decompressDCtx(ctx, out, outSize, in, inSize);
    if (ZSTD_isError(n))
        return ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation ? kPatchOutOfMemory : kPatchCorrupt;
    return n == outSize ? kPatchOk : kPatchCorrupt;
}

std::vector<uint8_t> EncodeLzma2(const uint8_t *data, size_t size)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 9))
        throw std::runtime_error("compression set-up failed");
    options.dict_size = DictBound(size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(1 + size + size / 16 + 4096);
    if (lzma_properties_encode(filters, out.data()) != LZMA_OK)
        throw std::runtime_error("compression set-up failed");
    size_t at = 1;
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &at, out.size()) != LZMA_OK)
        throw std::runtime_error("compression failed");
    out.resize(at);
    return out;
}

std::vector<uint8_t> EncodeZstd(const uint8_t *data, size_t size)
{
    ZSTD_CCtx *ctx = ZSTD_createCCtx();
    if (ctx == nullptr)
        throw std::runtime_error("compression set-up failed");
    std::vector<uint8_t> out(ZSTD_compressBound(size));
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 22);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 0);
    size_t n = ZSTD_compress2(ctx, out.data(), out.size(), data, size);
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n))
        throw std::runtime_error("compression failed");
    out.resize(n);
    return out;
}

}  // namespace

size_t BlockWorkingMemory(uint8_t codec, size_t decodedSize)
{
    switch (codec) {
    case kCodecLzma2: return DictBound(decodedSize) + (32u << 10);
    case kCodecZstd: return 192u << 10;
    default: return 0;
    }
}

struct BlockDecoder::State {
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx *zstd = nullptr;
};

BlockDecoder::BlockDecoder(uint8_t codec) : m_codec(codec), m_state(new State) {}

BlockDecoder::~BlockDecoder()
{
    lzma_end(&m_state->lzma);
    ZSTD_freeDCtx(m_state->zstd);
    delete m_state;
}

int BlockDecoder::Decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    int r = kPatchCorrupt;
    switch (m_codec) {
    case kCodecStored:
        if (inSize != outSize)
            return kPatchCorrupt;
        if (outSize)
            memcpy(out, in, outSize);
        return kPatchOk;
    case kCodecLzma2: r = DecodeLzma2(m_state->lzma, in, inSize, out, outSize); break;
    case kCodecZstd:
        if (m_state->zstd == nullptr && (m_state->zstd = ZSTD_createDCtx()) == nullptr)
            return kPatchOutOfMemory;
        r = DecodeZstd(m_state->zstd, in, inSize, out, outSize);
        break;
    default: return kPatchCorrupt;
    }
    if (r != kPatchOk) {
        // Whatever a failed block left set up goes: the next starts afresh.
        lzma_end(&m_state->lzma);
        m_state->lzma = LZMA_STREAM_INIT;
        ZSTD_freeDCtx(m_state->zstd);
        m_state->zstd = nullptr;
        m_bytes = 0;
        return r;
    }
    m_bytes = BlockWorkingMemory(m_codec, outSize);
    return r;
}

int DecodeBlock(uint8_t codec, const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    BlockDecoder decoder(codec);
    return decoder.Decode(in, inSize, out, outSize);
}

std::vector<uint8_t> EncodeBlock(const uint8_t *data, size_t size, uint8_t &codec, int only)
{
    // zstd decodes ten times faster than LZMA2 or more: it is taken unless
    // LZMA2 saves more than this share of the block. On the compiler library
    // (bench/codec_choice), 1/16 keeps LZMA2 for a fifth of the blocks, the
    // patch 3% larger than with LZMA2 past 2%, its blocks decoded in a third
    // of the time.
    constexpr size_t kLzmaMustSave = 16;  // 1/16 = 6.25%
    if (only == kCodecStored) {
        codec = kCodecStored;
        return std::vector<uint8_t>(data, data + size);
    }
    std::vector<uint8_t> best;
    if (only != kCodecLzma2) {
        best = EncodeZstd(data, size);
        codec = kCodecZstd;
    }
    if (only != kCodecZstd) {
        std::vector<uint8_t> l = EncodeLzma2(data, size);
        if (best.empty() || l.size() + best.size() / kLzmaMustSave < best.size()) {
            best = std::move(l);
            codec = kCodecLzma2;
        }
    }
    if (best.size() >= size) {
        codec = kCodecStored;
        return std::vector<uint8_t>(data, data + size);
    }
    return best;
}
