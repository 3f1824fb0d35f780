// The sweep's checkpoints: for every kCheckpointBytes of code, where the
// first instruction at or past that point starts, as a sweep from the
// code's start finds it (a byte that starts no instruction passed alone).
#include <gtest/gtest.h>

#include <random>

#include "CodeSweep.h"
#include "CodeTestSupport.h"
#include "HandImages.h"
#include "X86Length.h"

namespace {

void ExpectCheckpoints(const std::vector<uint8_t> &file, uint64_t offset, uint64_t size, bool mode64)
{
    MemoryBytes bytes(file);
    ImageLayout layout;
    layout.mode64 = mode64;
    layout.runs = {LoadedRun{offset, size, 0x1000, true, true}};
    Checkpoints points;
    ASSERT_EQ(SweepCode(bytes, layout, points), kPatchOk);
    ASSERT_EQ(points.first, std::vector<uint32_t>{0});
    ASSERT_EQ(points.ahead.size(), (size + kCheckpointBytes - 1) / kCheckpointBytes);

    std::vector<uint64_t> starts;
    for (uint64_t pos = offset; pos < offset + size;) {
        starts.push_back(pos);
        X86Insn insn;
        const uint64_t left = offset + size - pos;
        DecodeX86(file.data() + pos, left < 15 ? static_cast<uint32_t>(left) : 15, mode64, insn);
        pos += insn.length != 0 ? insn.length : 1;
    }
    for (size_t k = 0; k < points.ahead.size(); ++k) {
        const uint64_t point = offset + k * kCheckpointBytes;
        auto first = std::lower_bound(starts.begin(), starts.end(), point);
        const uint64_t boundary = first != starts.end() ? *first : offset + size;
        EXPECT_EQ(point + points.ahead[k], boundary) << "checkpoint " << k;
    }
}

TEST(Sweep, KeepsTheFirstBoundaryPastEachCheckpoint)
{
    for (const HandImage &h : MakeSoupImages()) {
        MemoryBytes bytes(h.image.bytes);
        const AddressSpan text = CodeSpansOf(bytes).at(0);
        ExpectCheckpoints(h.image.bytes, h.image.sections[0], text.end - text.begin, h.kind != ImageKind::Pe32);
    }
    // Noise: many bytes that start no instruction, and code that ends in a
    // piece of one.
    std::mt19937 random(5);
    std::vector<uint8_t> noise(50000);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(random());
    for (bool mode64 : {false, true})
        for (uint64_t size : {uint64_t{kCheckpointBytes}, uint64_t{kCheckpointBytes + 1}, uint64_t{49999 - 100}})
            ExpectCheckpoints(noise, 100, size, mode64);
}

}  // namespace
