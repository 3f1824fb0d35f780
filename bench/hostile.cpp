// The decoder against the worst deltas a patch may hold: for each, the patch
// size, the decoding time, how often the decoder offered to stop and the
// longest it went without. `hostile_bench` (see bench/run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Delta.h"
#include "FileSystem.h"
#include "HandDelta.h"
#include "PatchFormat.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kOldSize = 8u << 20;
constexpr int64_t kFar = 4 << 20;  // a multiple of the cache's size: one slot

struct Case {
    std::string name;
    EntryParts parts;
    PatchEncoding encoding;
    uint64_t newSize;
};

// Counts the reads of the old file: the decoder's cache misses.
class CountingInput : public InputFile {
public:
    explicit CountingInput(InputFile &file) : m_file(file) {}
    uint64_t Size() const override { return m_file.Size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        ++reads;
        return m_file.ReadAt(offset, buffer, size);
    }
    uint64_t reads = 0;

private:
    InputFile &m_file;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each case is a patch of its own, decoded through the step's streams as
// applying does.
void Run(const Case &c, InputFile &file)
{
    CountingInput old(file);
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = c.encoding;
    e.path = "f";
    e.oldSize = old.Size();
    e.newSize = c.newSize;
    const std::vector<uint8_t> patch = WritePatch({e}, {c.parts});
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    uint64_t ticks = 0, produced = 0;
    // The patch is read and checked whole before a step starts reporting.
    int r = ReadPatchIndex(src, index);
    if (r != kPatchOk) {
        std::printf("%-52s %9zu %10s %3d (refused by the reader)\n", c.name.c_str(), patch.size(), "-", r);
        return;
    }
    // Blocks decoded ahead on workers, as a step does.
    WorkerPool pool(WorkerPool::DefaultThreads());
    StepStreams streams(src, index, {&index.entries[0]}, &pool);
    Clock::time_point start = Clock::now(), last = start;
    Clock::duration gap{};
    r = DecodeEntry(streams, index.entries[0], &old, [&](const uint8_t *, size_t n) {
        produced += n;
        return 0;
    }, [&] {
        Clock::time_point now = Clock::now();
        gap = std::max(gap, now - last);
        last = now;
        ++ticks;
        return true;
    });
    Clock::time_point end = Clock::now();
    gap = std::max(gap, end - last);
    std::printf("%-52s %9zu %10llu %3d %9.3f %9llu %11llu %9.3f\n", c.name.c_str(), patch.size(),
                static_cast<unsigned long long>(produced), r, Ms(end - start) / 1000,
                static_cast<unsigned long long>(old.reads), static_cast<unsigned long long>(ticks), Ms(gap));
}

template <typename Next> std::vector<uint8_t> Commands(size_t count, Next next)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i)
        PutCommand(out, next(i));
    return out;
}

}  // namespace

int main()
{
    std::mt19937 rng(7);
    std::vector<uint8_t> oldData(kOldSize);
    for (auto &b : oldData)
        b = static_cast<uint8_t>(rng());
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "vt-hostile-bench";
    std::filesystem::create_directories(dir);
    std::string oldPath = (dir / "old.bin").generic_u8string();
    std::ofstream(oldPath, std::ios::binary).write(reinterpret_cast<const char *>(oldData.data()), kOldSize);
    std::unique_ptr<InputFile> old;
    if (OpenNativeFile(oldPath, old) != kPatchOk) {
        std::fprintf(stderr, "cannot open %s\n", oldPath.c_str());
        return 1;
    }

    const size_t thrash = 16u << 20, scattered = 2u << 20, many = 16u << 20;
    std::vector<Case> cases;
    cases.push_back({"1-byte copies seeking +-4 MiB (a block read each)",
                     AssembleDelta(Commands(thrash,
                                            [](size_t i) {
                                                return i == 0 ? DeltaCommand{0, 0, 1}
                                                              : i % 2 ? DeltaCommand{0, kFar - 1, 1}
                                                                      : DeltaCommand{0, -kFar - 1, 1};
                                            }),
                                   ZeroDifferences(thrash), {}),
                     kEncDelta, thrash});
    cases.push_back({"1-byte copies, +-4 MiB, each from another block",
                     AssembleDelta(Commands(thrash,
                                            [pos = uint64_t{0}](size_t i) mutable {
                                                // Blocks j and j + 256 share slot j.
                                                uint64_t to = ((i / 2) % 256 + (i % 2) * 256) * (16u << 10);
                                                DeltaCommand c{0, static_cast<int64_t>(to - pos), 1};
                                                pos = to + 1;
                                                return c;
                                            }),
                                   ZeroDifferences(thrash), {}),
                     kEncDelta, thrash});
    cases.push_back({"1-byte copies seeking anywhere in 8 MiB",
                     AssembleDelta(Commands(scattered,
                                            [&rng, pos = uint64_t{0}](size_t) mutable {
                                                uint64_t to = rng() % kOldSize;
                                                DeltaCommand c{0, static_cast<int64_t>(to - pos), 1};
                                                pos = to + 1;
                                                return c;
                                            }),
                                   ZeroDifferences(scattered), {}),
                     kEncDelta, scattered});
    cases.push_back({"1-byte copies in order (no literal, no seek)",
                     AssembleDelta(Commands(kOldSize, [](size_t) { return DeltaCommand{0, 0, 1}; }),
                                   ZeroDifferences(kOldSize), {}),
                     kEncDelta, kOldSize});
    cases.push_back({"1-byte copies, each with a difference",
                     AssembleDelta(Commands(kOldSize, [](size_t) { return DeltaCommand{0, 0, 1}; }),
                                   [] {
                                       std::vector<uint8_t> d;
                                       for (uint64_t i = 0; i < kOldSize; ++i)
                                           d.insert(d.end(), {0, 1});
                                       return d;
                                   }(),
                                   {}),
                     kEncDelta, kOldSize});
    cases.push_back({"1-byte literals", AssembleDelta(Commands(many, [](size_t) {
                                                          return DeltaCommand{1, 0, 0};
                                                      }),
                                                      {}, std::vector<uint8_t>(many, 'x')),
                     kEncDelta, many});
    cases.push_back({"commands that make nothing, 1M (refused)",
                     AssembleDelta(std::vector<uint8_t>(3u << 20, 0), {}, {}), kEncDelta, 1u << 20});
    std::vector<uint8_t> zeros(256u << 20);
    cases.push_back({"a whole file of 256 MiB of zeros", BuildFull(zeros.data(), zeros.size()), kEncFull,
                     zeros.size()});

    std::printf("old file %llu MiB on disk; the sink only counts bytes\n",
                static_cast<unsigned long long>(kOldSize >> 20));
    std::printf("%-52s %9s %10s %3s %9s %9s %11s %9s\n", "case", "patch B", "made B", "res", "decode s", "reads",
                "ticks", "gap ms");
    for (const Case &c : cases)
        Run(c, *old);
    old.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
