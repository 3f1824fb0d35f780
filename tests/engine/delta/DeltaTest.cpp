#include <gtest/gtest.h>

#include <random>

#include "Delta.h"
#include "FileSystem.h"
#include "HandDelta.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "WorkerPool.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// The old version as the decoder reads it: through the file interface.
class MemoryInput : public InputFile {
public:
    explicit MemoryInput(const std::string &data, size_t *reads = nullptr) : m_data(data), m_reads(reads) {}
    uint64_t Size() const override { return m_data.size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (m_reads)
            ++*m_reads;
        if (offset > m_data.size() || size > m_data.size() - offset)
            return false;
        memcpy(buffer, m_data.data() + offset, size);
        return true;
    }

private:
    const std::string &m_data;
    size_t *m_reads;
};

bool Always() { return true; }

// One entry's parts, through a patch and the step's streams, as applying does.
int Decode(const std::string &old, const EntryParts &parts, size_t newSize, std::string &out,
           const WorkTick &tick = Always, size_t *reads = nullptr, PatchEncoding encoding = kEncDelta)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = encoding;
    e.path = "f";
    e.oldSize = old.size();
    e.newSize = newSize;
    std::vector<uint8_t> patch = WritePatch({e}, {parts});
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    out.clear();
    if (int r = ReadPatchIndex(src, index))
        return r;
    StepStreams streams(src, index, {&index.entries[0]}, nullptr);
    MemoryInput in(old, reads);
    return DecodeEntry(
        streams, index.entries[0], &in,
        [&](const uint8_t *d, size_t n) {
            out.append(reinterpret_cast<const char *>(d), n);
            return 0;
        },
        [&out](uint64_t offset, uint8_t *data, size_t size) { return ReadBackFrom(out, offset, data, size); }, tick);
}

// What the parts come to in a patch of their own.
size_t PatchSize(const EntryParts &parts)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.path = "f";
    return WritePatch({e}, {parts}).size();
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Commands whose copies are all equal to the old bytes, with `literals` for
// their literal runs.
EntryParts Delta(const std::vector<DeltaCommand> &commands, const std::string &literals = "")
{
    uint64_t copied = 0;
    for (const DeltaCommand &c : commands)
        if (!c.fromNew)
            copied += c.copy;
    return AssembleDelta(CommandStream(commands), ZeroDifferences(copied), Bytes(literals));
}

// One-byte copies going round 20 places 400 KiB apart in an 8 MiB file:
// more places than the old file's cache holds blocks, so that every copy
// reads a block.
constexpr int64_t kFar = 400 << 10;
constexpr int kPlaces = 20;
std::vector<DeltaCommand> Thrashing(size_t count)
{
    std::vector<DeltaCommand> commands{{0, 0, 1}};
    while (commands.size() < count)
        commands.push_back(commands.size() % kPlaces ? DeltaCommand{0, kFar - 1, 1}
                                                     : DeltaCommand{0, -kFar * (kPlaces - 1) - 1, 1});
    return commands;
}

struct EditCase {
    const char *name;
    Edit kind;
    int count;
};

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
        EntryParts delta =
            BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                       reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
        std::string rebuilt;
        ASSERT_EQ(kPatchOk, Decode(old, delta, neu.size(), rebuilt)) << "seed " << seed;
        ASSERT_EQ(neu, rebuilt) << "seed " << seed;
        // Each edit touches at most 64 bytes; the delta must stay near that,
        // far below a compressed copy of the file.
        EXPECT_LT(PatchSize(delta), 600u + c.count * 160u) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, DeltaRoundTrip,
                         ::testing::Values(EditCase{"modify", Edit::Modify, 20}, EditCase{"insert", Edit::Insert, 20},
                                           EditCase{"delete", Edit::Delete, 20}, EditCase{"move", Edit::Move, 10}),
                         [](const ::testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

namespace {

std::string Letters(std::mt19937 &rng, size_t size)
{
    std::string s(size, ' ');
    for (char &c : s)
        c = static_cast<char>('a' + rng() % 26);
    return s;
}

// The code of ProgramLike moved by `by` from instruction `from` on: every
// address changed there, as a linker changes them when something before them
// grows.
std::string Relocated(std::string code, uint32_t by, size_t from)
{
    for (size_t at = 6 * from + 2; at + 4 <= code.size(); at += 6) {
        uint32_t address = 0;
        for (int i = 0; i < 4; ++i)
            address |= uint32_t{static_cast<uint8_t>(code[at + i])} << (8 * i);
        address += by;
        for (int i = 0; i < 4; ++i)
            code[at + i] = static_cast<char>(address >> (8 * i));
    }
    return code;
}

}  // namespace

// Which copies the builder takes from the old file: among lines alike near
// and far, the one that seeks least; among many that start alike, the one
// that goes on, however deep in the search; a short stretch between two
// edits, beside the last copy; code whose every address moved, as one copy
// through its differences; and of the places the new file had a line
// before, the one that goes on.
TEST(Delta, TakesTheCopiesThatCostTheLeast)
{
    std::mt19937 rng(23);
    const std::string a = Letters(rng, 2000), x = Letters(rng, 60), b = Letters(rng, 100000), c = Letters(rng, 3000),
                      d = Letters(rng, 50);
    const std::string prefix = Letters(rng, 24);
    std::string alike;
    std::vector<std::string> tails;
    for (int i = 0; i < 200; ++i) {
        tails.push_back(Letters(rng, 40));
        alike += prefix + tails.back();
    }
    const std::string around = Letters(rng, 500), m = Letters(rng, 12), code = ProgramLike(rng, 200000),
                      y = Letters(rng, 40);
    struct Case {
        const char *name;
        std::string old, neu;
        size_t copies, newCopies, literals;  // from the old file, from the new one, literal bytes at most
        int64_t seek;                        // each copy's seek from the old file, less than
    } cases[] = {
        // A seek of one byte: from where the last copy ended.
        {"a line near the last copy and far from it", a + x + b + x + c, a + "0123456" + x + d, 2, 0, 57, 64},
        {"the first of 200 lines that start alike", alike, around + prefix + tails[0] + around, 1, 1, 500, 64},
        {"a line one byte longer than another alike, before it",
         a.substr(0, 1000) + x + "1" + c + x.substr(0, 59) + "2" + c, around + x + around, 1, 1, 500, 2000},
        {"12 bytes between two edits", a.substr(0, 1000) + "11111" + m + "33333" + c.substr(0, 1000),
         a.substr(0, 1000) + "22222222" + m + "44444" + c.substr(0, 1000), 3, 0, 13, 64},
        {"code whose every address moved", code, Relocated(code, 0x100, 200), 1, 0, 0, 64},
        {"a line the new file had twice before, once a byte shorter", m,
         y + "1" + b.substr(0, 300) + y.substr(0, 39) + "2" + c.substr(0, 300) + y + d, 0, 2, 692, 64},
    };
    for (const Case &k : cases) {
        const EntryParts delta = BuildDelta(reinterpret_cast<const uint8_t *>(k.old.data()), k.old.size(),
                                            reinterpret_cast<const uint8_t *>(k.neu.data()), k.neu.size());
        std::string rebuilt;
        ASSERT_EQ(kPatchOk, Decode(k.old, delta, k.neu.size(), rebuilt)) << k.name;
        ASSERT_TRUE(rebuilt == k.neu) << k.name;
        size_t copies = 0, newCopies = 0, literals = 0;
        for (const DeltaCommand &command : ReadCommands(delta.part[kStreamCommands])) {
            literals += command.literal;
            if (command.copy && command.fromNew) {
                ++newCopies;
            } else if (command.copy) {
                ++copies;
                EXPECT_LT(std::abs(command.seek), k.seek) << k.name;
            }
        }
        EXPECT_EQ(k.copies, copies) << k.name;
        EXPECT_EQ(k.newCopies, newCopies) << k.name;
        EXPECT_LE(literals, k.literals) << k.name;
    }
}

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
        neu += static_cast<char>(rng());
    }
    auto delta = BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                            reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
    std::string rebuilt;
    ASSERT_EQ(kPatchOk, Decode(old, delta, neu.size(), rebuilt));
    EXPECT_TRUE(neu == rebuilt);
    EXPECT_LT(PatchSize(delta), 80u * 40u);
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
    EXPECT_EQ(kPatchBadDelta, Decode(old.substr(0, 1000), delta, neu.size(), out)) << "old too short";
    EXPECT_EQ(kPatchBadDelta, Decode(old, delta, neu.size() + 1, out)) << "stream ends early";
    EXPECT_EQ(kPatchBadDelta, Decode(old, delta, neu.size() - 1, out)) << "stream goes on";
}

// Each bound of the decoder, met exactly and passed by one.
TEST(Delta, TheDecodersBoundsAreExact)
{
    std::mt19937 rng(5);
    const std::string old = ProgramLike(rng, 100);
    const struct {
        const char *name;
        std::vector<DeltaCommand> commands;
        std::string literals;
        size_t newSize;
        int result;
    } cases[] = {
        {"a copy to the end of the old file", {{0, 40, 60}}, "", 60, kPatchOk},
        {"a copy one byte beyond it", {{0, 40, 61}}, "", 61, kPatchBadDelta},
        {"a copy of the whole old file", {{0, 0, 100}}, "", 100, kPatchOk},
        {"a copy of one byte more", {{0, 0, 101}}, "", 101, kPatchBadDelta},
        {"a copy that fills newSize", {{0, 0, 50}}, "", 50, kPatchOk},
        {"a copy one byte longer than newSize", {{0, 0, 51}}, "", 50, kPatchBadDelta},
        {"literals that fill newSize", {{5, 0, 0}}, "abcde", 5, kPatchOk},
        {"literals one byte longer than newSize", {{6, 0, 0}}, "abcdef", 5, kPatchBadDelta},
        {"literals after a copy that fill newSize", {{0, 0, 3}, {2, 0, 0}}, "ab", 5, kPatchOk},
        {"literals after a copy one byte beyond", {{0, 0, 3}, {3, 0, 0}}, "abc", 5, kPatchBadDelta},
        {"literals that no command reads", {{0, 0, 5}}, "ab", 5, kPatchBadDelta},
        {"one literal left unread", {{1, 0, 4}}, "ab", 5, kPatchBadDelta},
        {"a seek to the end of the old file", {{1, 100, 0}}, "a", 1, kPatchOk},
        {"a seek one byte beyond it", {{1, 101, 0}}, "a", 1, kPatchBadDelta},
        {"a seek back to the start", {{1, 100, 0}, {0, -100, 1}}, "a", 2, kPatchOk},
        {"a seek one byte before it", {{1, 100, 0}, {0, -101, 1}}, "a", 2, kPatchBadDelta},
        {"a copy of nothing at the end", {{0, 99, 1}, {1, 0, 0}}, "a", 2, kPatchOk},
        {"a copy of one byte at the end", {{0, 99, 1}, {0, 0, 1}}, "", 2, kPatchBadDelta},
        {"a command that makes nothing", {{0, 0, 0}, {0, 0, 1}}, "", 1, kPatchBadDelta},
        {"a seek that makes nothing", {{0, 0, 1}, {0, 5, 0}, {0, 0, 1}}, "", 2, kPatchBadDelta},
        {"a command that makes nothing after all", {{1, 0, 0}, {0, 0, 0}}, "a", 1, kPatchBadDelta},
        // Copies from the new file: from what is written, never at or past its end.
        {"a copy of all the new file has", {{4, 4, 4, true}}, "abcd", 8, kPatchOk},
        {"a copy from one byte before it", {{4, 5, 4, true}}, "abcd", 8, kPatchBadDelta},
        {"a copy that ends where it starts", {{4, 3, 3, true}, {1, 0, 0}}, "abcde", 8, kPatchOk},
        {"a copy of the byte it writes", {{4, 3, 4, true}}, "abcd", 8, kPatchBadDelta},
        {"a copy from the new file before it has anything", {{0, 0, 1, true}, {1, 0, 0}}, "a", 2, kPatchBadDelta},
        {"a copy from the new file of nothing", {{4, 4, 0, true}, {1, 0, 0}}, "abcde", 5, kPatchBadDelta},
        {"a copy from the new file that fills newSize", {{2, 2, 2, true}}, "ab", 4, kPatchOk},
        {"one byte longer than newSize", {{2, 2, 2, true}}, "ab", 3, kPatchBadDelta},
        {"a copy from the new file between old ones", {{0, 10, 4}, {0, 4, 4, true}, {0, 0, 2}}, "", 10, kPatchOk},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(c.result, Decode(old, Delta(c.commands, c.literals), c.newSize, out)) << c.name;
        if (c.result == kPatchOk) {
            EXPECT_EQ(c.newSize, out.size()) << c.name;
        }

    }
}

// A copy from the new file gives what was written that far back, old copies
// and literals alike, and leaves the old position where it was.
TEST(Delta, ACopyFromTheNewFileTakesWhatWasWrittenThere)
{
    std::mt19937 rng(5);
    const std::string old = ProgramLike(rng, 100);
    const struct {
        std::vector<DeltaCommand> commands;
        std::string literals, expected;
    } cases[] = {
        {{{4, 4, 4, true}}, "abcd", "abcdabcd"},
        {{{4, 3, 3, true}, {1, 0, 0}}, "abcde", "abcdbcde"},
        {{{0, 10, 4}, {0, 4, 4, true}, {0, 0, 2}}, "", old.substr(10, 4) + old.substr(10, 4) + old.substr(14, 2)},
        {{{2, 0, 3}, {0, 5, 2, true}, {1, 0, 0}}, "xyz", "xy" + old.substr(0, 3) + "xy" + "z"},
    };
    for (const auto &c : cases) {
        std::string out;
        ASSERT_EQ(kPatchOk, Decode(old, Delta(c.commands, c.literals), c.expected.size(), out)) << c.expected;
        EXPECT_EQ(c.expected, out);
    }
}

// A new file that keeps a part of itself twice, a few blocks apart, beyond
// what one block's compression sees: the second costs a command, not its
// bytes again. Decoded through the step's streams on the pool, in blocks of
// the size that ships.
TEST(Delta, ThePartsANewFileRepeatsFarApartAreCopiedFromItself)
{
    std::mt19937 rng(17);
    const std::string old = ProgramLike(rng, 300000), kept = ProgramLike(rng, 400000),
                      between = ProgramLike(rng, (3u << 20) / 2);
    std::string changedKept = kept;
    for (size_t at = 1000; at < changedKept.size(); at += 50000)
        changedKept[at] = static_cast<char>(changedKept[at] ^ 0x11);
    const std::string once = kept + between, twice = once + changedKept + old.substr(0, 1000);
    auto parts = [&old](const std::string &neu) {
        return BuildDelta(reinterpret_cast<const uint8_t *>(old.data()), old.size(),
                          reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
    };
    const EntryParts delta = parts(twice);
    EXPECT_LT(PatchSize(delta), PatchSize(parts(once)) + 2000);

    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.path = "vido32.exe";
    e.oldSize = old.size();
    e.newSize = twice.size();
    e.oldHash = Sha256Of(old.data(), old.size());
    e.newHash = Sha256Of(twice.data(), twice.size());
    const std::vector<uint8_t> patch = WritePatch({e}, {delta});
    WorkerPool pool(4);
    Tree made;
    ASSERT_EQ(kPatchOk, DecodePatch(patch, {{"vido32.exe", old}}, {&pool, 0}, made));
    EXPECT_TRUE(made["vido32.exe"] == twice);
}

// A million commands that make nothing compress to a few hundred bytes: they
// are refused at the first, not after going through them all.
TEST(Delta, RefusesACommandThatMakesNothingAtOnce)
{
    std::vector<uint8_t> commands(3u << 20, 0);
    EntryParts delta = AssembleDelta(commands, {}, {});
    size_t ticks = 0;
    std::string out;
    EXPECT_EQ(kPatchBadDelta, Decode(std::string(1000, 'o'), delta, 1000, out, [&] { return ++ticks, true; }));
    EXPECT_EQ(1u, ticks);
    EXPECT_LT(PatchSize(delta), 2000u);
}

// The work of a delta is not bounded by what it makes: one-byte copies that
// thrash the old file's cache read a block each. Every command and every
// read is a chance to stop.
TEST(Delta, TicksAtEveryCommandAndEveryReadOfTheOldFile)
{
    std::mt19937 rng(9);
    const std::string old = ProgramLike(rng, 8u << 20);
    const struct {
        const char *name;
        EntryParts payload;
        PatchEncoding encoding;
        size_t newSize;
        size_t commands;  // at least this many ticks
    } cases[] = {
        {"thrashing one-byte copies", Delta(Thrashing(3000)), kEncDelta, 3000, 3000},
        {"one-byte copies from the cache", Delta(std::vector<DeltaCommand>(3000, {0, 0, 1})), kEncDelta, 3000, 3000},
        {"one-byte literals", Delta(std::vector<DeltaCommand>(3000, {1, 0, 0}), std::string(3000, 'x')),
         kEncDelta, 3000, 3000},
        {"one copy of the whole old file", Delta({{0, 0, old.size()}}), kEncDelta, old.size(), 1},
        {"a whole file", BuildFull(reinterpret_cast<const uint8_t *>(old.data()), 1 << 20), kEncFull, 1 << 20, 16},
    };
    for (const auto &c : cases) {
        size_t ticks = 0, reads = 0;
        std::string out;
        ASSERT_EQ(kPatchOk, Decode(old, c.payload, c.newSize, out, [&] { return ++ticks, true; }, &reads,
                                   c.encoding)) << c.name;
        EXPECT_GE(ticks, c.commands) << c.name;
        EXPECT_GE(ticks, reads) << c.name;
        EXPECT_GT(ticks, 0u) << c.name;
        // Stopped at a tick, it stops there, with nothing more read.
        for (size_t stopAt : {size_t(1), size_t(2), ticks / 2, ticks}) {
            size_t calls = 0, readsWhenStopped = 0;
            reads = 0;
            EXPECT_EQ(kPatchCancelled, Decode(old, c.payload, c.newSize, out, [&] {
                          readsWhenStopped = reads;
                          return ++calls < stopAt;
                      }, &reads, c.encoding)) << c.name << ", stopped at tick " << stopAt;
            EXPECT_EQ(stopAt, calls) << c.name;
            EXPECT_EQ(readsWhenStopped, reads) << c.name;
        }
    }
}
