// What each block of a patch would cost stored in LZMA2 and in zstd: their
// sizes and decode times, and for thresholds of what LZMA2 must save to be
// kept, the patch's size and the blocks' decoding time, stream by stream.
//   codec_choice PATCH     (blocks in zstd are re-encoded in LZMA2 too)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "BlockCodec.h"
#include "ParallelFor.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace {

// The figures of one block, or the sums of a stream. A block that fails to decode keeps its zeros
// and so adds nothing to the sums.
struct Costs {
    size_t decoded = 0, lzma = 0, zstd = 0;
    double lzmaSeconds = 0, zstdSeconds = 0;
};

// The best of three decodes, so that other work on the machine shows less.
double DecodeSeconds(uint8_t codec, const std::vector<uint8_t> &in, std::vector<uint8_t> &out)
{
    // Made before the clock starts and used for all three decodes, so setting it up is not in the
    // time.
    BlockDecoder decoder(codec);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (decoder.Decode(in.data(), in.size(), out.data(), out.size()) != kPatchOk)
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: codec_choice PATCH\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> patch((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    // A file that cannot be opened is read as empty, so that case too is left to this check.
    if (int r = ReadPatchIndex(src, index)) {
        std::fprintf(stderr, "%s: not a patch (%d)\n", argv[1], r);
        return 1;
    }
    static const char *const names[kStreamCount] = {"commands", "differences", "literals", "whole files"};
    // Shares of the zstd size. The last, 1.0, can never be met, so its row shows the stream with
    // every block in zstd.
    static const double thresholds[] = {0.02, 0.04, 0.06, 0.08, 0.10, 0.15, 1.0};
    std::printf("%-12s %6s %10s %10s %10s %9s %9s\n", "stream", "blocks", "decoded", "LZMA2", "zstd", "LZMA2 s",
                "zstd s");
    for (int s = 0; s < kStreamCount; ++s) {
        const std::vector<PatchBlock> &blocks = index.blocks[s];
        std::vector<Costs> costs(blocks.size());
        // Each call writes only its own costs[k], so the calls need no lock; the sums are made
        // after all have ended.
        ParallelFor(blocks.size(), 8, [&](size_t k) {
            const PatchBlock &b = blocks[k];
            std::vector<uint8_t> data(b.decodedSize);
            if (DecodeBlock(b.codec, patch.data() + b.fileOffset, b.storedSize, data.data(), data.size()))
                return;
            Costs &c = costs[k];
            c.decoded = b.decodedSize;
            uint8_t used;
            const std::vector<uint8_t> l = EncodeBlock(data.data(), data.size(), used, kCodecLzma2);
            const std::vector<uint8_t> z = EncodeBlock(data.data(), data.size(), used, kCodecZstd);
            // An encoding no smaller than the data is costed as the data stored raw: a 65536-byte
            // block that packs to 65600 counts 65536 bytes and no decoding time.
            c.lzma = std::min(l.size(), data.size());
            c.zstd = std::min(z.size(), data.size());
            // Both encodings must exist before this line, because the timed decodes write over
            // `data`.
            c.lzmaSeconds = l.size() < data.size() ? DecodeSeconds(kCodecLzma2, l, data) : 0;
            c.zstdSeconds = z.size() < data.size() ? DecodeSeconds(kCodecZstd, z, data) : 0;
        });
        // The seconds are summed over the blocks, so they are decoding work and not the time that
        // passed while blocks ran side by side.
        Costs t;
        for (const Costs &c : costs) {
            t.decoded += c.decoded;
            t.lzma += c.lzma;
            t.zstd += c.zstd;
            t.lzmaSeconds += c.lzmaSeconds;
            t.zstdSeconds += c.zstdSeconds;
        }
        if (blocks.empty())
            continue;
        std::printf("%-12s %6zu %10zu %10zu %10zu %9.3f %9.3f\n", names[s], blocks.size(), t.decoded, t.lzma, t.zstd,
                    t.lzmaSeconds, t.zstdSeconds);
        for (double keep : thresholds) {
            size_t bytes = 0, lzmaBlocks = 0;
            double seconds = 0;
            for (const Costs &c : costs) {
                // With zstd at 1000 bytes and keep at 0.10, LZMA2 must come below 900: 899 + 100 <
                // 1000 holds, 900 + 100 does not. The cast rounds down, so for a very small block
                // any saving is enough.
                const bool lzma = c.lzma + static_cast<size_t>(static_cast<double>(c.zstd) * keep) < c.zstd;
                bytes += lzma ? c.lzma : c.zstd;
                seconds += lzma ? c.lzmaSeconds : c.zstdSeconds;
                lzmaBlocks += lzma;
            }
            std::printf("  LZMA2 kept where it saves more than %3.0f%%: %10zu bytes, %4zu blocks LZMA2, %.3f s\n",
                        keep * 100, bytes, lzmaBlocks, seconds);
        }
    }
    return 0;
}
