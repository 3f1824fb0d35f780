/*
 * Tests the delta coder by round trips: BuildDelta makes a payload from an old and a new text,
 * Decode runs the decoder over it in memory, and the result must equal the new text. Size limits
 * on the payload show that unchanged content is referred to and not stored again. The last test
 * gives the decoder a wrong old text or size and expects a refusal. Fixed seeds keep the inputs
 * the same from run to run.
 */
#include <gtest/gtest.h>

#include <random>

#include "Delta.h"
#include "FileSystem.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// The old version as the decoder reads it: through the file interface.
class MemoryInput : public InputFile {
public:
    explicit MemoryInput(const std::string &data) : m_data(data) {}
    uint64_t Size() const override { return m_data.size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        // Subtracting after the first test avoids the sum offset + size, which could wrap. Of 100
        // bytes, a read of 10 at 95 is refused, as 10 exceeds the 5 left.
        if (offset > m_data.size() || size > m_data.size() - offset)
            return false;
        memcpy(buffer, m_data.data() + offset, size);
        return true;
    }

private:
    std::string m_data;
};

// Fills in the entry by hand, with oldSize taken from the text passed. Entry and old file thus
// agree even in the wrong-file test, and the refusal must come from the delta itself. On failure
// out may hold a part of the result.
int Decode(const std::string &old, const std::vector<uint8_t> &payload, size_t newSize, std::string &out)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.oldSize = old.size();
    e.newSize = newSize;
    e.payloadOffset = 0;
    e.payloadLength = payload.size();
    MemorySource src(payload.data(), payload.size());
    MemoryInput in(old);
    out.clear();
    // Zero from the sink and true from the second callback both tell the decoder to go on.
    return DecodePayload(src, e, &in, [&](const uint8_t *d, size_t n) {
        out.append(reinterpret_cast<const char *>(d), n);
        return 0;
    }, [] { return true; });
}

struct EditCase {
    const char *name;
    Edit kind;
    int count;
};

// GoogleTest finds this through the type's namespace and prints the name in place of the raw
// bytes.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

class DeltaRoundTrip : public ::testing::TestWithParam<EditCase> {};

}  // namespace

TEST_P(DeltaRoundTrip, RebuildsTheNewVersionFromASmallDelta)
{
    const EditCase &c = GetParam();
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 rng(seed);
        std::string old = ProgramLike(rng, 200000 + seed * 10007);
        std::string neu = Edited(old, c.kind, c.count, rng);
        std::vector<uint8_t> delta =
            BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                       reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
        std::string rebuilt;
        ASSERT_EQ(kPatchOk, Decode(old, delta, neu.size(), rebuilt)) << "seed " << seed;
        ASSERT_EQ(neu, rebuilt) << "seed " << seed;
        // Each edit touches at most 64 bytes; the delta must stay near that,
        // far below a compressed copy of the file.
        std::vector<uint8_t> full = BuildFull(reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
        // Twenty edits allow 600 + 3200 = 3800 bytes, the ten moves 2200.
        EXPECT_LT(delta.size(), 600u + c.count * 160u) << "seed " << seed << ", full copy " << full.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, DeltaRoundTrip,
                         ::testing::Values(EditCase{"modify", Edit::Modify, 20}, EditCase{"insert", Edit::Insert, 20},
                                           EditCase{"delete", Edit::Delete, 20}, EditCase{"move", Edit::Move, 10}),
                         [](const ::testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

// The applier reads the old file through a cache smaller than this file:
// pieces taken from all over it, in shuffled order and at odd offsets, make
// its blocks wrap and be read again.
TEST(Delta, RebuildsAFileMadeOfPiecesFromAllOverALargeOldOne)
{
    std::mt19937 rng(11);
    std::string old = ProgramLike(rng, 6u << 20), neu;
    for (int i = 0; i < 80; ++i) {
        size_t len = 20000 + rng() % 150000;
        size_t at = rng() % (old.size() - len);
        neu += old.substr(at, len);
        // A random byte after each piece gives the delta something to store between two copies.
        neu += static_cast<char>(rng());
    }
    auto delta = BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                            reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
    std::string rebuilt;
    ASSERT_EQ(kPatchOk, Decode(old, delta, neu.size(), rebuilt));
    // Compared as a bool, since a mismatch reported by EXPECT_EQ would print texts that are
    // megabytes long.
    EXPECT_TRUE(neu == rebuilt);
    // 80 pieces at 40 bytes each allow 3200 bytes, for a new file of at least 1.6 MB.
    EXPECT_LT(delta.size(), 80u * 40u);
}

TEST(Delta, EmptyAndUnrelatedFiles)
{
    std::mt19937 rng(7);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"", ProgramLike(rng, 1000)},
        {ProgramLike(rng, 1000), ""},
        {std::string(5000, 'a'), std::string(7000, 'b')},
        {"x", "y"},
    };
    for (const auto &[old, neu] : cases) {
        auto delta = BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                                reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
        std::string rebuilt;
        ASSERT_EQ(kPatchOk, Decode(old, delta, neu.size(), rebuilt)) << old.size() << " -> " << neu.size();
        EXPECT_EQ(neu, rebuilt);
    }
}

TEST(Delta, RefusesADeltaAgainstTheWrongOldFileOrSize)
{
    std::mt19937 rng(3);
    std::string old = ProgramLike(rng, 50000), neu = Edited(old, Edit::Insert, 3, rng);
    auto delta = BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                            reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
    std::string out;
    // Only the first 1000 bytes are kept, so copies from beyond them have nothing to read.
    EXPECT_EQ(kPatchBadDelta, Decode(old.substr(0, 1000), delta, neu.size(), out)) << "old too short";
    EXPECT_EQ(kPatchBadDelta, Decode(old, delta, neu.size() + 1, out)) << "stream ends early";
    EXPECT_EQ(kPatchBadDelta, Decode(old, delta, neu.size() - 1, out)) << "stream goes on";
}
