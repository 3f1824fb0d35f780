// The code map (its bounds, M) and the references it predicts, against a
// fake image: the predicted old file as the applier reads it, window by
// window, is the one the builder makes whole.
#include <gtest/gtest.h>

#include <random>

#include "CodeMap.h"
#include "FakeCodeImage.h"
#include "LittleEndian.h"
#include "PredictedOld.h"
#include "patch_result.h"

namespace {

// The fake image reads no bytes.
class NoBytes : public ImageBytes {
public:
    // An image that did turn to these bytes would get an error, not made-up data.
    uint64_t Size() const override { return 0; }
    int Read(uint64_t, uint8_t *, size_t) override { return kPatchIoError; }
};

// Zigzag, as the map stores shift changes: 16 becomes 32 and -24 becomes 47.
uint64_t Zig(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// A map written field by field: kind, base, count, then (gap, shift change).
std::vector<uint8_t> MapBytes(uint64_t kind, uint64_t base, uint64_t count,
                              const std::vector<std::pair<uint64_t, int64_t>> &anchors)
{
    std::vector<uint8_t> out;
    PutVarint(out, kind);
    PutVarint(out, base);
    // The count is independent of the anchors written below, so a case can claim more than follow.
    PutVarint(out, count);
    for (const auto &a : anchors) {
        PutVarint(out, a.first);
        PutVarint(out, Zig(a.second));
    }
    return out;
}

// Feeds the bytes to ReadCodeMap one at a time. The callback reports kPatchOk each time, so the
// reader knows the end only from the size passed beside it. `used` gets the number of bytes taken,
// on failure too.
int Read(const std::vector<uint8_t> &bytes, ImageKind kind, uint64_t oldSize, CodeMap &map, size_t *used = nullptr)
{
    size_t at = 0;
    int r = ReadCodeMap(
        [&](uint8_t &b) {
            b = bytes[at++];
            return kPatchOk;
        },
        bytes.size(), kind, oldSize, map);
    if (used)
        *used = at;
    return r;
}

// One map and the result its reading must give. `oldSize` comes last with a default of 1 MiB, so
// that only the cases about the anchor count against the old file's size need to name it.
struct MapCase {
    const char *name;
    ImageKind kind;
    std::vector<uint8_t> bytes;
    int result;
    uint64_t oldSize = 1 << 20;
};

// GoogleTest finds this by its name and signature and prints the case's name in place of a dump of
// its bytes.
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }

// The kinds as numbers in the bytes, not cast from ImageKind: if the enum were renumbered, the
// cases that must read well would show it.
constexpr uint64_t kPe32 = 1, kElf = 3;

std::vector<MapCase> MapCases()
{
    // Cases come in pairs on both sides of a bound where they can. 0x90000000 moved by 0x70000000
    // is 4 GiB and refused, by 0x6fffffff it is 0xffffffff and accepted. The 2 GiB shifts keep the
    // moved address inside the space, so that only the shift's own range, that of a signed 32-bit
    // number, can refuse them: address 1 moved by 2^31 is 0x80000001, yet fails, while 2^31 moved
    // back by 2^31 is 0 and passes.
    std::vector<MapCase> cases = {
        {"two anchors", ImageKind::Pe32, MapBytes(kPe32, 0x400000, 2, {{0x1000, 16}, {0x1000, -24}}), kPatchOk},
        {"no anchors", ImageKind::Pe32, MapBytes(kPe32, 0x400000, 0, {}), kPatchOk},
        {"an anchor at address 0", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{0, 5}}), kPatchOk},
        {"another kind of image", ImageKind::Pe32, MapBytes(kElf, 0, 0, {}), kPatchBadDelta},
        {"a base off its page", ImageKind::Pe32, MapBytes(kPe32, 0x400800, 0, {}), kPatchBadDelta},
        {"a 32-bit base past 4 GiB", ImageKind::Pe32, MapBytes(kPe32, 1ull << 32, 0, {}), kPatchBadDelta},
        {"a 64-bit base past user space", ImageKind::Pe32Plus, MapBytes(2, 1ull << 47, 0, {}), kPatchBadDelta},
        {"a 64-bit base within it", ImageKind::Pe32Plus, MapBytes(2, 0x140000000, 0, {}), kPatchOk},
        {"more anchors than the bound", ImageKind::Pe32, MapBytes(kPe32, 0, kMaxCodeAnchors + 1, {}), kPatchTooLarge},
        {"more anchors than the old file has bytes", ImageKind::Elf64, MapBytes(kElf, 0, 3, {{1, 1}, {1, 1}, {1, 1}}),
         kPatchBadDelta, 2},
        {"as many anchors as the old file has bytes", ImageKind::Elf64,
         MapBytes(kElf, 0, 3, {{1, 1}, {1, 1}, {1, 1}}), kPatchOk, 3},
        {"more anchors than the map has bytes", ImageKind::Pe32, MapBytes(kPe32, 0, 3, {{1, 1}, {1, 1}}),
         kPatchBadDelta},
        {"anchors not increasing", ImageKind::Pe32, MapBytes(kPe32, 0, 2, {{0x1000, 16}, {0, 8}}), kPatchBadDelta},
        {"an address past the space", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{1ull << 32, 0}}), kPatchBadDelta},
        {"the last address of the space", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{(1ull << 32) - 1, -1}}), kPatchOk},
        {"an anchor moved below 0", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{0x1000, -0x1001}}), kPatchBadDelta},
        {"an anchor moved to 0", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{0x1000, -0x1000}}), kPatchOk},
        {"an anchor moved past the space", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{0x90000000, 0x70000000}}),
         kPatchBadDelta},
        {"an anchor moved to the end of the space", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {{0x90000000, 0x6fffffff}}),
         kPatchOk},
        {"an ELF address past 4 GiB", ImageKind::Elf64, MapBytes(kElf, 0, 1, {{1ull << 32, 0}}), kPatchBadDelta},
        {"a shift of 2 GiB", ImageKind::Elf64, MapBytes(kElf, 0, 1, {{1, 1ll << 31}}), kPatchBadDelta},
        {"a shift of 2 GiB back", ImageKind::Elf64, MapBytes(kElf, 0, 1, {{1ull << 31, -(1ll << 31)}}), kPatchOk},
        {"a shift of more than 2 GiB back", ImageKind::Elf64, MapBytes(kElf, 0, 1, {{(1ull << 31) + 1, -(1ll << 31) - 1}}),
         kPatchBadDelta},
        {"a shift change past the space", ImageKind::Pe32, MapBytes(kPe32, 0, 2, {{0x1000, 1}, {1, INT64_MIN}}),
         kPatchBadDelta},
        {"cut short", ImageKind::Pe32, MapBytes(kPe32, 0, 1, {}), kPatchBadDelta},
    };
    // A varint spelled longer than it need be.
    cases.push_back({"a varint not in its shortest form", ImageKind::Pe32, {0x81, 0x00, 0, 0}, kPatchBadDelta});
    // Nine bytes of 0xff carry 63 bits, so the tenth may add only bit 63; its 0x02 would be bit
    // 64. The number stands where the base does, after a valid kind.
    cases.push_back({"a varint past 64 bits", ImageKind::Pe32,
                     {1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0}, kPatchBadDelta});
    return cases;
}

class CodeMapBounds : public ::testing::TestWithParam<MapCase> {};

}  // namespace

TEST_P(CodeMapBounds, AreCheckedBeforeTheMapIsHeld)
{
    const MapCase &c = GetParam();
    CodeMap map;
    size_t used = 0;
    // A map that is accepted must be used up to its last byte, since the commands of a code delta
    // follow it in the same stream. For a refused one the capacity is checked, not the size, as it
    // also shows memory reserved for a count that was then turned down. Two are allowed because
    // some cases claim two anchors within the bounds and fail only at a later one.
    EXPECT_EQ(c.result, Read(c.bytes, c.kind, c.oldSize, map, &used));
    if (c.result == kPatchOk) {
        EXPECT_EQ(c.bytes.size(), used);
    } else {
        // Nothing is held for a count refused.
        EXPECT_LE(map.anchors.capacity(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CodeMapBounds, ::testing::ValuesIn(MapCases()),
                         [](const ::testing::TestParamInfo<MapCase> &i) {
                             // GoogleTest takes only letters, digits and underscores here, and
                             // names must differ within the suite: "a 64-bit base within it"
                             // becomes a_64_bit_base_within_it. Two case names that differ only in
                             // punctuation would collide.
                             std::string n;
                             for (const char *p = i.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(CodeMap, WrittenIsReadBack)
{
    CodeMap map;
    map.kind = ImageKind::Pe32Plus;
    map.newBase = 0x180000000;
    // The extremes of what a map can hold: an anchor at 0, two at neighbouring addresses, and the
    // largest and smallest 32-bit shifts side by side. From 0x7fffffff to -0x80000000 the change
    // is -0xffffffff, which does not fit in 32 bits, so writer and reader must both work it out in
    // 64.
    map.anchors = {{0, 3}, {0x1000, -0x800}, {0x1001, 0x7fffffff}, {0xffff0000, -0x7fffffff - 1}};
    std::vector<uint8_t> bytes;
    PutCodeMap(bytes, map);
    CodeMap back;
    ASSERT_EQ(kPatchOk, Read(bytes, ImageKind::Pe32Plus, 1 << 20, back));
    EXPECT_EQ(map.newBase, back.newBase);
    ASSERT_EQ(map.anchors.size(), back.anchors.size());
    for (size_t i = 0; i < map.anchors.size(); ++i) {
        EXPECT_EQ(map.anchors[i].address, back.anchors[i].address);
        EXPECT_EQ(map.anchors[i].shift, back.anchors[i].shift);
    }
}

// Searched over all anchors, and over those of the address's 64 KiB once
// indexed: across those edges, before the first anchor and past the last.
TEST(CodeMap, ShiftsEachAddressByTheLastAnchorAtOrBeforeIt)
{
    CodeMap map;
    // 0xffff and 0x10000 lie on either side of a 64 KiB edge, and no anchor lies in the 64 KiB
    // from 0x20000, so an address there must fall back to an anchor of an earlier block: 0x20000
    // takes the +6 of 0x10000.
    map.anchors = {{0x1000, 16}, {0x2000, -8}, {0x3000, 0}, {0xffff, 5}, {0x10000, 6}, {0x35000, -7}};
    const struct {
        uint64_t x, mapped;
    } cases[] = {
        {0, 0}, {0xfff, 0xfff}, {0x1000, 0x1010}, {0x1fff, 0x200f}, {0x2000, 0x1ff8}, {0x2fff, 0x2ff7},
        {0x3000, 0x3000}, {0xfffe, 0xfffe}, {0xffff, 0x10004}, {0x10000, 0x10006}, {0x1ffff, 0x20005},
        {0x20000, 0x20006}, {0x34fff, 0x35005}, {0x35000, 0x34ff9}, {0x40000, 0x3fff9}, {0xffffffff, 0xfffffff8},
        {1ull << 40, (1ull << 40) - 7},
    };
    // The same table is run before and after Index(), which may change how an anchor is found but
    // not which one.
    for (int indexed = 0; indexed < 2; ++indexed) {
        if (indexed)
            map.Index();
        for (const auto &c : cases)
            EXPECT_EQ(c.mapped, map.Map(c.x)) << std::hex << c.x << (indexed ? " indexed" : "");
    }
    // Without anchors an address maps to itself, indexed or not.
    CodeMap none;
    none.Index();
    EXPECT_EQ(0x1234u, none.Map(0x1234));
}

namespace {

// One reference and the eight bytes that must stand in the range after it is predicted.
struct PredictCase {
    const char *name;
    CodeRef ref;
    uint64_t from;  // the range predicted: [from, from + 8)
    std::vector<uint8_t> expected;
};

}  // namespace

// Absolute: newBase + M(target); relative: M(target) - (M(address) + 4 +
// tail); only the bytes within the range read, of a body that is loaded.
TEST(CodeMap, PredictsEachKindOfReference)
{
    CodeMap map;
    map.newBase = 0x10000000;
    // Images load offset x at 0x1000 + x: offsets 0..0xfff are 0x1000..0x1fff.
    map.anchors = {{0x1000, 0x10}, {0x1800, 0x20}, {0x3000, -0x100}};
    // A value that stands out, so that a byte the prediction must leave alone shows up in the
    // expected lists.
    const uint8_t f = 0xee;  // the old bytes
    // The relative case worked out: the target 0x1900 maps to 0x1920, the body at 0x1100 to
    // 0x1110, and 0x1920 - 0x1114 is 0x080c. A tail of 2 takes off 2 more. A body that is not
    // loaded has no address to count from, so a relative reference there keeps its old bytes,
    // while an absolute one needs only its target.
    const PredictCase cases[] = {
        {"absolute, 4 bytes", {0x100, 0x1010, RefKind::Absolute, 4, 0}, 0x100, {0x20, 0x10, 0, 0x10, f, f, f, f}},
        {"absolute, 8 bytes", {0x100, 0x3000, RefKind::Absolute, 8, 0}, 0x100,
         {0x00, 0x2f, 0, 0x10, 0, 0, 0, 0}},
        {"absolute below the first anchor", {0x100, 0x20, RefKind::Absolute, 4, 0}, 0x100, {0x20, 0, 0, 0x10, f, f, f, f}},
        // at 0x100 is address 0x1100 (+0x10); the target 0x1900 (+0x20).
        {"relative", {0x100, 0x1900, RefKind::Relative, 4, 0}, 0x100,
         {0x0c, 0x08, 0, 0, f, f, f, f}},
        {"relative with a tail", {0x100, 0x1900, RefKind::Relative, 4, 2}, 0x100, {0x0a, 0x08, 0, 0, f, f, f, f}},
        {"relative backwards", {0x100, 0x1000, RefKind::Relative, 4, 0}, 0x100, {0xfc, 0xfe, 0xff, 0xff, f, f, f, f}},
        {"relative, its body moved by another anchor", {0x900, 0x3000, RefKind::Relative, 4, 0}, 0x900,
         {0xdc, 0x15, 0, 0, f, f, f, f}},
        {"starting before the range", {0xfe, 0x1010, RefKind::Absolute, 4, 0}, 0x100, {0, 0x10, f, f, f, f, f, f}},
        {"running past its end", {0x106, 0x1010, RefKind::Absolute, 4, 0}, 0x100, {f, f, f, f, f, f, 0x20, 0x10}},
        {"ending where it starts", {0xfc, 0x1010, RefKind::Absolute, 4, 0}, 0x100, {f, f, f, f, f, f, f, f}},
        {"relative, its body not loaded", {0x5000, 0x1010, RefKind::Relative, 4, 0}, 0x5000, {f, f, f, f, f, f, f, f}},
        {"absolute, its body not loaded", {0x5000, 0x1010, RefKind::Absolute, 4, 0}, 0x5000,
         {0x20, 0x10, 0, 0x10, f, f, f, f}},
    };
    for (const PredictCase &c : cases) {
        // The image's own base differs from the map's newBase, so an absolute value built on the
        // old base would fail. File offsets from 0x5000 on are not loaded.
        FakeCodeImage image(ImageKind::Pe32, 0x400000, {c.ref}, 0x1000, 0x5000);
        std::vector<uint8_t> data(8, f);
        PredictRefs(image, map, {c.ref}, c.from, data.data(), data.size());
        EXPECT_EQ(c.expected, data) << c.name;
    }
}

// Reads of the predicted old file at random, through its windows, give the
// bytes of the whole predicted file: references across window edges, and
// those that start before a read, included.
TEST(PredictedOld, ReadsAsTheWholePredictedFile)
{
    // A fixed seed, so that a failure comes back the same on the next run.
    std::mt19937 rng(7);
    const size_t size = 300000;
    std::vector<uint8_t> old(size);
    for (uint8_t &b : old)
        b = static_cast<uint8_t>(rng());
    std::vector<CodeRef> refs;
    // The step is the reference's width plus 3 to 15 bytes, so these references never overlap one
    // another, and at + 8 <= size leaves room for the widest.
    for (uint64_t at = 0; at + 8 <= size; at += 3 + rng() % 13) {
        CodeRef r;
        r.at = at;
        r.kind = rng() % 2 ? RefKind::Absolute : RefKind::Relative;
        r.width = r.kind == RefKind::Absolute && rng() % 2 ? 8 : 4;
        r.tail = r.kind == RefKind::Relative ? rng() % 3 : 0;
        // Some targets lie past the end of the file, since a reference need not point at bytes it
        // holds.
        r.target = rng() % (size + 0x2000);
        refs.push_back(r);
        at += r.width;
    }
    // Every window edge with a reference across it.
    for (uint64_t edge = 16 << 10; edge < size; edge += 16 << 10)
        refs.push_back({edge - 3, 0x1234, RefKind::Absolute, 8, 0});
    CodeMap map;
    map.kind = ImageKind::Pe32Plus;
    map.newBase = 0x140000000;
    // Each step is at least 1, which keeps the addresses strictly increasing as a map needs.
    // Shifts run from -2048 to 2047.
    for (uint64_t a = 0x1000; a < size; a += 1 + rng() % 20000)
        map.anchors.push_back({static_cast<uint32_t>(a), static_cast<int32_t>(rng() % 4096) - 2048});

    // The last 5000 bytes are not loaded, so relative references there must stay as they were in
    // both ways of reading.
    auto image = std::make_unique<FakeCodeImage>(ImageKind::Pe32Plus, 0x140000000, refs, 0x1000, size - 5000);
    // The whole predicted file is made here, before `image` is moved into the PredictedOld below.
    // The references are taken from the image through RefsIn because `refs` is out of order: those
    // at the edges were appended after the random ones.
    std::vector<uint8_t> whole(old);
    {
        std::vector<CodeRef> sorted;
        NoBytes none;
        image->RefsIn(none, 0, size, sorted);
        PredictRefs(*image, map, sorted, 0, whole.data(), whole.size());
    }
    // If nothing had been predicted, the comparisons below would pass without testing anything.
    ASSERT_NE(old, whole);
    size_t reads = 0;
    const OldRead read = [&](uint64_t at, uint8_t *dst, size_t n) {
        ++reads;
        // `at` is checked first, so that size - at cannot wrap round.
        if (at > size || n > size - at)
            return static_cast<int>(kPatchIoError);
        memcpy(dst, old.data() + at, n);
        return static_cast<int>(kPatchOk);
    };
    const WorkTick tick = [] { return true; };
    PredictedOld predicted(read, size, std::move(image), map, tick);
    for (int i = 0; i < 3000; ++i) {
        // One read in ten may be up to 70000 bytes long and span many windows; the others, of at
        // most 40, mostly stay inside one.
        const size_t n = 1 + rng() % (i % 10 == 0 ? 70000 : 40);
        const uint64_t at = rng() % (size - n + 1);
        std::vector<uint8_t> got(n);
        ASSERT_EQ(kPatchOk, predicted.Read(at, got.data(), n));
        ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + at)) << "at " << at << ", " << n;
    }
    std::vector<uint8_t> last(10);
    EXPECT_EQ(kPatchOk, predicted.Read(size - 10, last.data(), 10));
    // Ten bytes from size - 9 end one past the file. The callback above would answer
    // kPatchIoError, so kPatchBadDelta tells that the range was refused by PredictedOld itself.
    EXPECT_EQ(kPatchBadDelta, predicted.Read(size - 9, last.data(), 10));
}

// The builder's count of the windows an apply predicts is the applier's own:
// read forward, over and over within what the windows hold, and round more
// places than they hold, where every read predicts again.
TEST(PredictedOld, PredictsAsManyWindowsAsTheBuilderCounts)
{
    const uint64_t window = 4 << 10, size = 6 << 20;  // more than the windows hold
    std::vector<uint8_t> old(size, 0x90);
    // Bytes asked of the old file. With no references in the image, this is the measure of how
    // many windows were made.
    uint64_t loaded = 0;
    const OldRead read = [&](uint64_t at, uint8_t *dst, size_t n) {
        loaded += n;
        memcpy(dst, old.data() + at, n);
        return static_cast<int>(kPatchOk);
    };
    const WorkTick tick = [] { return true; };
    CodeMap map;
    map.kind = ImageKind::Pe32;
    map.newBase = 0x400000;
    std::mt19937 rng(3);
    std::vector<std::vector<OldRange>> patterns(3);
    for (uint64_t at = 0; at < size; at += 10000)
        patterns[0].push_back({at, std::min<uint64_t>(10000, size - at)});
    // Random reads within the first 2 MiB, less than the windows hold together, so places come up
    // again while still held.
    for (int i = 0; i < 5000; ++i) {
        const uint64_t at = rng() % (2 << 20);
        patterns[1].push_back({at, 1 + rng() % 300});
    }
    // Each read takes 20 bytes inside a single window, and a round visits 1025 of them, about 4
    // MiB of the 6 MiB file.
    for (int round = 0; round < 3; ++round)
        for (uint64_t w = 0; w < 1025; ++w)  // one more than the windows hold
            patterns[2].push_back({w * window + 7, 20});
    // The fewest bytes each pattern must load, so that two counts that agree but are both too low
    // still fail: the whole file once, no claim for the random reads, and 3 * 1025 windows of 4
    // KiB, which is 12595200 bytes.
    const uint64_t least[] = {size, 0, 3 * 1025 * window};
    for (size_t p = 0; p < patterns.size(); ++p) {
        // A new reader for each pattern, so that windows left from the one before cannot serve it.
        PredictedOld predicted(read, size, std::make_unique<FakeCodeImage>(ImageKind::Pe32, 0x400000,
                                                                           std::vector<CodeRef>{}, 0x1000, size),
                               map, tick);
        // Set back after the construction, so that only what the reads below load is counted.
        loaded = 0;
        std::vector<uint8_t> got(size);
        for (const OldRange &r : patterns[p])
            ASSERT_EQ(kPatchOk, predicted.Read(r.from, got.data(), static_cast<size_t>(r.length)));
        EXPECT_EQ(loaded, PredictedBytes(patterns[p])) << "pattern " << p;
        EXPECT_GE(loaded, least[p]) << "pattern " << p;
    }
}
