// The code delta of one old/new pair against the plain delta: the
// references found, the map made, each part's size raw and packed as the
// patch writer packs it, and the time of each. `code_delta OLD NEW`.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "BlockCodec.h"
#include "CodeDeltaBuild.h"
#include "Delta.h"
#include "ParallelFor.h"

namespace {

std::vector<uint8_t> Load(const char *path)
{
    // Binary mode keeps the bytes as they are on disk; in text mode Windows would translate line
    // ends and the delta would be of other data.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packed size of one part: cut into blocks of 1 MiB, each encoded on its own and the sizes
// added up. A part of 2.5 MiB makes three blocks, the last of 512 KiB; an empty part makes none
// and gives 0.
size_t Packed(const std::vector<uint8_t> &part)
{
    constexpr size_t kBlock = 1u << 20;
    std::vector<size_t> sizes((part.size() + kBlock - 1) / kBlock);
    ParallelFor(sizes.size(), MachineThreads(), [&](size_t i) {
        uint8_t codec;
        // Each job writes only its own slot of `sizes`, so the threads need no lock. The codec
        // chosen and the encoded bytes are dropped; only the length counts here.
        sizes[i] = EncodeBlock(part.data() + i * kBlock, std::min(kBlock, part.size() - i * kBlock), codec).size();
    });
    size_t n = 0;
    for (size_t s : sizes)
        n += s;
    return n;
}

// Packs the parts itself, after the caller has read its clocks, so `seconds` covers the building
// of the delta and not the packing.
void Print(const char *name, const EntryParts &p, double seconds)
{
    const char *parts[] = {"commands", "differences", "literals"};
    size_t total = 0;
    std::printf("%-6s %6.2f s", name, seconds);
    for (int s = 0; s < 3; ++s) {
        const size_t packed = Packed(p.part[s]);
        total += packed;
        std::printf("  %s %zu -> %zu", parts[s], p.part[s].size(), packed);
    }
    std::printf("  packed %zu\n", total);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: code_delta OLD NEW\n");
        return 2;
    }
    const std::vector<uint8_t> old = Load(argv[1]), neu = Load(argv[2]);
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    const EntryParts plain = BuildDelta(old.data(), old.size(), neu.data(), neu.size());
    // One reading ends the plain delta's time and starts the code delta's, so nothing else may
    // come between the two builds.
    auto t1 = Clock::now();
    EntryParts code;
    CodeDeltaStats stats;
    const bool made = BuildCodeDelta(old.data(), old.size(), neu.data(), neu.size(), code, &stats);
    auto t2 = Clock::now();
    Print("plain", plain, std::chrono::duration<double>(t1 - t0).count());
    // Both refusals return false; a predicted size above zero tells the one over the cost of
    // applying from the one over the kind of input, so this test must come first.
    if (!made && stats.predictedBytes > 0) {
        std::printf("no code delta: its apply would predict %.1f times the old file's bytes (at most %llu)\n",
                    static_cast<double>(stats.predictedBytes) / static_cast<double>(old.size()),
                    static_cast<unsigned long long>(kMostPredictedPerOldByte));
        return 0;
    }
    if (!made) {
        std::printf("not images of one kind: no code delta\n");
        return 0;
    }
    std::printf("refs %zu old, %zu new; %zu blind commands, %zu votes; %zu anchors in %zu bytes of map; delta %d\n",
                stats.oldRefs, stats.newRefs, stats.copies, stats.votes, stats.anchors, stats.mapBytes, stats.choice);
    Print("code", code, std::chrono::duration<double>(t2 - t1).count());
    std::printf("its apply predicts %.2f times the old file's bytes\n",
                static_cast<double>(stats.predictedBytes) / static_cast<double>(old.size()));
    // The map is the first `mapBytes` bytes of the commands part, so its packed size here is a
    // share of what was counted above, not an addition to it.
    std::printf("the map packed alone: %zu\n",
                Packed(std::vector<uint8_t>(code.part[kStreamCommands].begin(),
                                            code.part[kStreamCommands].begin() + static_cast<long>(stats.mapBytes))));
    return 0;
}
