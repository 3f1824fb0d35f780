// What the step's streams hold, measured from outside: every allocation of
// this program is counted, so a buffer kept anywhere shows, whatever the
// streams count themselves. A program of its own, for its operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#define UsableSize _msize
#else
#include <malloc.h>
#define UsableSize malloc_usable_size
#endif

#include "BlockCodec.h"
#include "Delta.h"
#include "LittleEndian.h"
#include "PatchFormat.h"
#include "Sha256.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

std::atomic<size_t> g_live{0}, g_peak{0};

void *Counted(void *p)
{
    if (p == nullptr)
        return p;
    const size_t now = g_live += UsableSize(p);
    for (size_t peak = g_peak; now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

void Uncounted(void *p)
{
    if (p == nullptr)
        return;
    g_live -= UsableSize(p);
    free(p);
}

void *New(size_t n)
{
    if (void *p = Counted(malloc(n ? n : 1)))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(size_t n) { return New(n); }
void *operator new[](size_t n) { return New(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return Counted(malloc(n ? n : 1)); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return Counted(malloc(n ? n : 1)); }
void operator delete(void *p) noexcept { Uncounted(p); }
void operator delete[](void *p) noexcept { Uncounted(p); }
void operator delete(void *p, size_t) noexcept { Uncounted(p); }
void operator delete[](void *p, size_t) noexcept { Uncounted(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Uncounted(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Uncounted(p); }

namespace {

// One file added whole over stored blocks of the sizes given.
std::vector<uint8_t> StoredBlocks(const std::vector<uint32_t> &sizes, std::string &content)
{
    std::vector<uint8_t> index;
    for (int s = 0; s < kStreamCount; ++s)
        PutLe<uint32_t>(index, s == kStreamWhole ? static_cast<uint32_t>(sizes.size()) : 0);
    content.clear();
    for (uint32_t size : sizes) {
        index.push_back(kCodecStored);
        PutLe<uint32_t>(index, size);
        PutLe<uint32_t>(index, size);
        for (uint32_t i = 0; i < size; ++i)
            content.push_back(static_cast<char>((content.size() * 7) >> 3));
    }
    index.push_back(kOpAdd);
    index.push_back(kEncFull);
    PutLe<uint16_t>(index, 1);
    index.push_back('f');
    PutVarint(index, content.size());
    const Digest hash = Sha256Of(content.data(), content.size());
    index.insert(index.end(), hash.begin(), hash.end());
    std::vector<uint8_t> p(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    PutLe<uint16_t>(p, kPatchVersion);
    PutLe<uint16_t>(p, 0);
    PutLe<uint32_t>(p, 1);
    PutLe<uint64_t>(p, 5 + index.size());
    PutLe<uint64_t>(p, content.size());
    p.push_back(kCodecStored);
    PutLe<uint32_t>(p, static_cast<uint32_t>(index.size()));
    p.insert(p.end(), index.begin(), index.end());
    p.insert(p.end(), content.begin(), content.end());
    const Digest sum = Sha256Of(p.data(), p.size());
    p.insert(p.end(), sum.begin(), sum.end());
    return p;
}

// Runs of large blocks between runs of small ones: the buffers the large give
// back are there when the small are started. Or large blocks only.
std::vector<uint32_t> Mixed()
{
    std::vector<uint32_t> sizes;
    for (int run = 0; run < 8; ++run) {
        sizes.insert(sizes.end(), 3, kMaxBlockBytes);
        sizes.insert(sizes.end(), 40, kMinBlockBytes);
    }
    return sizes;
}
std::vector<uint32_t> Large() { return std::vector<uint32_t>(24, kMaxBlockBytes); }

struct MemoryCase {
    const char *name;
    std::vector<uint32_t> (*sizes)();
    unsigned threads;
    size_t budget;
    // Beyond the budget: none when the blocks are decoded on the calling
    // thread (the block a stream waits for fits once the others are
    // dropped); on the pool, the one block a worker may still hold.
    bool oneBlockOver;
};

class StreamsInFlight : public ::testing::TestWithParam<MemoryCase> {};

}  // namespace

// The buffers of blocks started, decoded ahead and given back, those kept to
// be used again included, stay within the budget (and one block on the pool).
TEST_P(StreamsInFlight, HoldNoMoreThanTheBudget)
{
    const MemoryCase &c = GetParam();
    std::string content;
    const std::vector<uint8_t> patch = StoredBlocks(c.sizes(), content);
    MemorySource source(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(source, index));
    WorkerPool pool(c.threads);
    Sha256 hash;
    const size_t before = g_live;
    g_peak = before;
    int r;
    {
        StepStreams streams(source, index, {&index.entries[0]}, &pool, c.budget);
        r = DecodeEntry(
            streams, index.entries[0], nullptr,
            [&](const uint8_t *data, size_t size) {
                hash.Update(data, size);
                return 0;
            },
            [](uint64_t, uint8_t *, size_t) { return static_cast<int>(kPatchInternalError); },  // whole files only
            [] { return true; });
    }
    ASSERT_EQ(kPatchOk, r);
    EXPECT_EQ(Hex(index.entries[0].newHash), Hex(hash.Final()));
    // A stored block in flight: its stored and its decoded bytes. Beyond the
    // buffers, the streams hold a few bytes per block.
    const size_t oneBlock = c.oneBlockOver ? 2 * kMaxBlockBytes : 0, bookkeeping = 64u << 10;
    const size_t held = g_peak - before;
    std::printf("%s: at most %zu KiB held, budget %zu KiB\n", c.name, held >> 10, c.budget >> 10);
    EXPECT_LE(held, c.budget + oneBlock + bookkeeping);
}

INSTANTIATE_TEST_SUITE_P(Budgets, StreamsInFlight,
                         ::testing::Values(MemoryCase{"MixedInTheLeastBudget", Mixed, 0, kLeastDecodeBudget, false},
                                           MemoryCase{"MixedInOneLargeBlockAndAHalf", Mixed, 0, 6 * kMaxBlockBytes / 2, false},
                                           MemoryCase{"MixedInTwoLargeBlocks", Mixed, 0, 4 * kMaxBlockBytes, false},
                                           MemoryCase{"MixedInTheFullBudget", Mixed, 0, kDecodeBudget, false},
                                           MemoryCase{"LargeInTheLeastBudgetOnThePool", Large, 4, kLeastDecodeBudget, true},
                                           MemoryCase{"LargeInTheFullBudgetOnThePool", Large, 4, kDecodeBudget, true}),
                         [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });
