// The step's streams as a step uses them: files whose parts cross many
// blocks, decoded ahead on the pool within the budget, blocks evicted and
// started again, and reads of the patch that fail.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Apply.h"
#include "BlockCodec.h"
#include "BuiltPatches.h"
#include "Delta.h"
#include "HandDelta.h"
#include "PatchFormat.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "Trees.h"
#include "WorkerPool.h"
#include "WrittenStep.h"
#include "patch_result.h"

namespace {

// A file of a few MiB added whole and one changed by a delta: every part
// crosses blocks, at the block size that ships and at the least.
struct CrossingStep {
    Tree from, to;
    CrossingStep()
    {
        std::mt19937 rng(11);
        from = {{"vido32.exe", ProgramLike(rng, (5u << 19) + 77)}};
        to = from;
        to["vido32.exe"] = Edited(from["vido32.exe"], Edit::Insert, 40, rng);
        to["data/levels.dat"] = ProgramLike(rng, (3u << 20) + 123);
    }
};

const CrossingStep &Crossing()
{
    static const CrossingStep step;
    return step;
}

std::string Differs(const Tree &expected, const Tree &actual)
{
    std::string diff = TreeDiff(expected, actual);
    return diff.empty() ? diff : "differs: " + diff;
}

struct CrossCase {
    const char *name;
    uint32_t blockBytes;
    int codec;
    unsigned threads;
    size_t budget;  // 0: what the index leaves
};

class PartsAcrossBlocks : public ::testing::TestWithParam<CrossCase> {};

}  // namespace

// Each piece handed out ends where its block does: the next byte of the
// stream is the first of the next block.
TEST_P(PartsAcrossBlocks, ComeOutByteForByte)
{
    const CrossCase &c = GetParam();
    const std::vector<uint8_t> patch = WriteStep(Crossing().from, Crossing().to, c.blockBytes, c.codec);
    WorkerPool pool(c.threads);
    Tree made;
    ASSERT_EQ(kPatchOk, DecodePatch(patch, Crossing().from, {&pool, c.budget}, made));
    EXPECT_EQ("", Differs(Crossing().to, made));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PartsAcrossBlocks,
    ::testing::Values(CrossCase{"ShippedBlocksOnThePool", 1u << 20, kCodecZstd, 4, 0},
                      CrossCase{"ShippedBlocksLzma2WithoutThreads", 1u << 20, kCodecLzma2, 0, 0},
                      CrossCase{"LeastBlocksOnThePool", kMinBlockBytes, kCodecStored, 4, 0},
                      CrossCase{"LeastBlocksInTheLeastBudget", kMinBlockBytes, kCodecStored, 4, kLeastDecodeBudget},
                      CrossCase{"LeastBlocksOneAtATime", kMinBlockBytes, kCodecStored, 2, 1}),
    [](const ::testing::TestParamInfo<CrossCase> &info) { return std::string(info.param.name); });

namespace {

// A delta whose three streams are read together, each over many blocks: every
// command takes a little of the commands, of the literals and of the
// differences (all non-zero), so that whichever stream needs its next block,
// the others are in the middle of theirs.
struct Interleaved {
    std::string old, neu;
    std::vector<uint8_t> patch;
    Interleaved()
    {
        constexpr size_t kCommands = 256, kLiteral = 1024, kCopy = 3072;
        std::mt19937 rng(12);
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < kCommands * kCopy; ++i)
            old.push_back(static_cast<char>(byte(rng)));
        std::vector<DeltaCommand> commands;
        std::vector<uint8_t> differences, literals;
        size_t oldPos = 0;
        for (size_t n = 0; n < kCommands; ++n) {
            commands.push_back({kLiteral, 0, kCopy});
            for (size_t i = 0; i < kLiteral; ++i) {
                literals.push_back(static_cast<uint8_t>(byte(rng)));
                neu.push_back(static_cast<char>(literals.back()));
            }
            for (size_t i = 0; i < kCopy; ++i, ++oldPos) {
                const uint8_t d = static_cast<uint8_t>(1 + (oldPos % 251));
                differences.insert(differences.end(), {0, d});
                neu.push_back(static_cast<char>(static_cast<uint8_t>(old[oldPos]) + d));
            }
        }
        PatchEntry e;
        e.op = kOpReplace;
        e.encoding = kEncDelta;
        e.path = "vido32.exe";
        e.oldSize = old.size();
        e.oldHash = Sha256Of(old.data(), old.size());
        e.newSize = neu.size();
        e.newHash = Sha256Of(neu.data(), neu.size());
        WriteOptions options;
        options.blockBytes = kMinBlockBytes;
        options.codec = kCodecStored;
        patch = WritePatch({e}, {AssembleDelta(CommandStream(commands), differences, literals)}, options);
    }
};

}  // namespace

// However little the budget holds, the block a stream is reading stays while
// another stream's block is started: evicted, its bytes would be freed or
// reused under the reader.
TEST(StepStreams, NeverEvictsABlockAStreamIsReading)
{
    const Interleaved delta;
    const size_t block = 2 * kMinBlockBytes;  // a stored block in flight
    for (unsigned threads : {0u, 4u})
        for (size_t budget : {size_t(1), 2 * block, 3 * block}) {
            WorkerPool pool(threads);
            Tree made;
            ASSERT_EQ(kPatchOk, DecodePatch(delta.patch, {{"vido32.exe", delta.old}}, {&pool, budget}, made))
                << threads << " threads, budget " << budget;
            EXPECT_TRUE(made["vido32.exe"] == delta.neu) << threads << " threads, budget " << budget;
        }
}

namespace {

// The patch's bytes, but a read of one byte (the first of a block's stored
// bytes, of the checksum) fails once the first `passes` reads of it have
// succeeded, as a read of a patch file on a failing disk or a lost network
// share does.
class FailingBlockRead : public ByteSource {
public:
    FailingBlockRead(const std::vector<uint8_t> &bytes, uint64_t failAt, int passes = 0)
        : m_bytes(bytes.data(), bytes.size()), m_failAt(failAt), m_passes(passes)
    {
    }
    uint64_t Size() const override { return m_bytes.Size(); }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset <= m_failAt && m_failAt - offset < size && m_passes-- <= 0) {
            ++failed;
            return kPatchFileUnreadable;
        }
        return m_bytes.ReadAt(offset, buffer, size);
    }
    int failed = 0;

private:
    MemorySource m_bytes;
    uint64_t m_failAt;
    int m_passes;
};

}  // namespace

// A block that cannot be read fails its entry with 20, never decodes to
// whatever its buffer held; on the pool and without it, early or late.
TEST(StepStreams, AFailedReadOfThePatchFailsTheStep)
{
    const std::vector<uint8_t> patch = WriteStep(Crossing().from, Crossing().to, kMinBlockBytes, kCodecStored);
    MemorySource plain(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(plain, index));
    ASSERT_GT(index.blocks[kStreamWhole].size(), 8u);
    for (int s : {kStreamWhole, kStreamLiterals, kStreamDifferences}) {
        const std::vector<PatchBlock> &blocks = index.blocks[s];
        if (blocks.empty())
            continue;
        for (size_t k : {size_t(0), blocks.size() / 2, blocks.size() - 1})
            for (unsigned threads : {0u, 4u}) {
                FailingBlockRead source(patch, blocks[k].fileOffset);
                WorkerPool pool(threads);
                Tree made;
                EXPECT_EQ(kPatchFileUnreadable, DecodeStep(source, index, Crossing().from, {&pool, 0}, made))
                    << "stream " << s << " block " << k << " with " << threads << " threads";
                EXPECT_GE(source.failed, 1);
            }
    }
}

// The same in a whole step as it ships: the step fails with 20 and the
// installation is as it was, whether a block cannot be read or the checksum,
// read again once the patch is checked, to name the step in its journal.
TEST(StepStreams, AStepWhosePatchCannotBeReadChangesNothing)
{
    const std::vector<uint8_t> patch = PatchBetween(Crossing().from, Crossing().to);
    MemorySource plain(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(plain, index));
    ASSERT_GT(index.blocks[kStreamWhole].size(), 1u);
    const struct {
        const char *what;
        uint64_t at;
        int passes;  // reads there that succeed first: the check's own
    } reads[] = {
        {"the last block", index.blocks[kStreamWhole].back().fileOffset, 0},
        {"the checksum, after the check", patch.size() - kTrailerSize, 1},
    };
    for (const auto &read : reads) {
        const std::string dir = MakeTempDir("patchread");
        WriteTree(dir, Crossing().from);
        {
            std::unique_ptr<FileTree> tree;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
            FailingBlockRead source(patch, read.at, read.passes);
            StepFailure failure;
            EXPECT_EQ(kPatchFileUnreadable,
                      ApplyPatch(*tree, source, ApplyOptions(), [](int, const void *) { return true; }, &failure))
                << read.what;
            EXPECT_EQ(kPatchFileUnreadable, failure.cause) << read.what;
            EXPECT_EQ(1, source.failed) << read.what;
        }
        EXPECT_EQ("", TreeDiff(Crossing().from, ReadTree(dir))) << read.what;
        RemoveTree(dir);
    }
}

namespace {

// The blocks read from the patch, stream and block, in the order they are
// read.
class BlockReads : public ByteSource {
public:
    BlockReads(const std::vector<uint8_t> &bytes, const PatchIndex &index) : m_bytes(bytes.data(), bytes.size()), m_index(index) {}
    uint64_t Size() const override { return m_bytes.Size(); }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        for (int s = 0; s < kStreamCount; ++s)
            for (size_t k = 0; k < m_index.blocks[s].size(); ++k)
                if (m_index.blocks[s][k].fileOffset == offset && m_index.blocks[s][k].storedSize == size)
                    order.push_back({s, k});
        return m_bytes.ReadAt(offset, buffer, size);
    }
    std::vector<std::pair<int, size_t>> order;

private:
    MemorySource m_bytes;
    const PatchIndex &m_index;
};

// A delta whose literals all come first, then one copy of the whole old file
// with its differences (none zero): taken as spread evenly over the output,
// the differences' blocks would be wanted among the literals'.
struct LiteralsFirst {
    std::string old, neu;
    std::vector<uint8_t> patch;
    LiteralsFirst()
    {
        constexpr size_t kLiterals = 1u << 20, kCopy = 1u << 20;
        std::mt19937 rng(13);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> literals, differences;
        for (size_t i = 0; i < kLiterals; ++i) {
            literals.push_back(static_cast<uint8_t>(byte(rng)));
            neu.push_back(static_cast<char>(literals.back()));
        }
        for (size_t i = 0; i < kCopy; ++i) {
            old.push_back(static_cast<char>(byte(rng)));
            const uint8_t d = static_cast<uint8_t>(1 + i % 251);
            differences.insert(differences.end(), {0, d});
            neu.push_back(static_cast<char>(static_cast<uint8_t>(old.back()) + d));
        }
        PatchEntry e;
        e.op = kOpReplace;
        e.encoding = kEncDelta;
        e.path = "vido32.exe";
        e.oldSize = old.size();
        e.oldHash = Sha256Of(old.data(), old.size());
        e.newSize = neu.size();
        e.newHash = Sha256Of(neu.data(), neu.size());
        WriteOptions options;
        options.blockBytes = kMinBlockBytes;
        options.codec = kCodecStored;
        patch = WritePatch({e}, {AssembleDelta(CommandStream({{kLiterals, 0, 0}, {0, 0, kCopy}}), differences, literals)},
                           options);
    }
};

}  // namespace

// Once the decoder has seen the commands, blocks are decoded ahead by when
// they say each is needed: every literal block before any block of the
// differences (but those started before the commands were seen), each block
// once, whatever the budget holds. Decoded on the calling thread, the order is
// the same every time.
TEST(StepStreams, DecodesAheadTheBlocksTheCommandsNeedFirst)
{
    const LiteralsFirst delta;
    MemorySource plain(delta.patch.data(), delta.patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(plain, index));
    const size_t literalBlocks = index.blocks[kStreamLiterals].size();
    ASSERT_GT(literalBlocks, 8u);
    ASSERT_GE(index.blocks[kStreamDifferences].size(), 2 * literalBlocks);
    for (size_t blocks : {3, 6, 10}) {
        BlockReads reads(delta.patch, index);
        std::string made;
        StringInput old(delta.old);
        // The second tick comes once the first command is read, before its
        // literals are: the commands are seen by then.
        int ticks = 0;
        size_t seen = 0;
        {
            StepStreams streams(reads, index, {&index.entries[0]}, nullptr, blocks * 2 * kMinBlockBytes);
            ASSERT_EQ(kPatchOk, DecodeEntry(
                                    streams, index.entries[0], &old,
                                    [&](const uint8_t *p, size_t n) {
                                        made.append(reinterpret_cast<const char *>(p), n);
                                        return 0;
                                    },
                                    [&made](uint64_t offset, uint8_t *data, size_t size) {
                                        return ReadBackFrom(made, offset, data, size);
                                    },
                                    [&] {
                                        if (++ticks == 2)
                                            seen = reads.order.size();
                                        return true;
                                    }));
        }
        EXPECT_TRUE(made == delta.neu) << blocks << " blocks";
        std::set<std::pair<int, size_t>> once(reads.order.begin(), reads.order.end());
        EXPECT_EQ(once.size(), reads.order.size()) << blocks << " blocks: each read once";
        std::set<size_t> literals;
        std::string order;
        for (size_t i = 0; i < reads.order.size(); ++i) {
            const auto &[s, k] = reads.order[i];
            order += "cdlw"[s] + std::to_string(k) + " ";
            if (s == kStreamLiterals) {
                literals.insert(k);
            } else if (i >= seen && s == kStreamDifferences) {
                EXPECT_EQ(literalBlocks, literals.size()) << blocks << " blocks: " << order;
            }
        }
    }
}
