#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "BadPatches.h"
#include "BlockCodec.h"
#include "CommandLine.h"
#include "HandDelta.h"
#include "PatchCheck.h"
#include "PatchFormat.h"
#include "StepStreams.h"
#include "patch_result.h"

#ifndef VANTRELL_BAD_PATCH_DIR
#error "VANTRELL_BAD_PATCH_DIR names the folder of refused patch files"
#endif

TEST(PatchReader, RefusesEachBrokenOrHostileFileWithItsOwnResult)
{
    for (const BadPatch &b : MakeBadPatches()) {
        if (b.result < 0) {
            // Its index is sound; its payload is refused when decoded.
            EXPECT_NE(kPatchOk, CheckPatchBytes(b.bytes.data(), b.bytes.size())) << b.name;
            continue;
        }
        MemorySource src(b.bytes.data(), b.bytes.size());
        PatchIndex index;
        EXPECT_EQ(b.result, ReadPatchIndex(src, index)) << b.name;
        EXPECT_TRUE(index.entries.empty()) << b.name;
    }
}

// One step past each of them is among the files refused above.
TEST(PatchReader, AcceptsAPatchAtEachBoundOfWhatItsIndexHolds)
{
    for (const BoundPair &b : MakeBoundPairs()) {
        MemorySource src(b.atBound.data(), b.atBound.size());
        PatchIndex index;
        EXPECT_EQ(kPatchOk, ReadPatchIndex(src, index)) << b.name;
    }
}

// The files as they were written (make_bad_patches DIR), each refused with
// the result it was written for.
TEST(PatchReader, RefusesEveryFileOfTheBadFolder)
{
    std::map<std::string, int> results;
    for (const BadPatch &b : MakeBadPatches())
        results[b.name + ".rtp"] = b.result;
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(VANTRELL_BAD_PATCH_DIR)) {
        const std::string name = e.path().filename().string();
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(kPatchOk, CheckPatchBytes(bytes.data(), bytes.size())) << name;
        auto it = results.find(name);
        if (it != results.end() && it->second >= 0) {
            MemorySource src(bytes.data(), bytes.size());
            PatchIndex index;
            EXPECT_EQ(it->second, ReadPatchIndex(src, index)) << name;
        }
        ++files;
    }
    EXPECT_GT(files, 30);
    for (const char *shape : {"one-byte-blocks.rtp", "long-names.rtp", "deep-folders-1000.rtp", "deep-folders-15000.rtp"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VANTRELL_BAD_PATCH_DIR) / shape)) << shape;
}

namespace {

// Notes each read of a block's stored bytes that comes after its stream has
// been read past that block.
class WatchedSource : public ByteSource {
public:
    WatchedSource(const std::vector<uint8_t> &bytes, const PatchIndex &index) : m_bytes(bytes.data(), bytes.size()), m_index(index) {}
    uint64_t Size() const override { return m_bytes.Size(); }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        ++reads;
        for (int s = 0; s < kStreamCount; ++s)
            for (const PatchBlock &b : m_index.blocks[s])
                if (b.fileOffset == offset && b.streamOffset + b.decodedSize <= passed[s])
                    ++late;
        return m_bytes.ReadAt(offset, buffer, size);
    }
    uint64_t passed[kStreamCount] = {};
    int late = 0, reads = 0;

private:
    MemorySource m_bytes;
    const PatchIndex &m_index;
};

}  // namespace

// A copy whose differences are all non-zero, then the literals: the
// literals' blocks are expected among the differences', wanted only after
// all of them, and the budget holds a few at a time. A block the stream has
// read past is never wanted again.
TEST(StepStreams, NeverDecodesAgainABlockItsStreamHasReadPast)
{
    constexpr size_t kCopy = 2u << 20, kLiterals = 1u << 20;
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.path = "f";
    e.oldSize = kCopy;
    e.newSize = kCopy + kLiterals;
    std::vector<uint8_t> differences;
    for (size_t i = 0; i < kCopy; ++i)
        differences.insert(differences.end(), {0, 1});
    WriteOptions options;
    options.blockBytes = kMinBlockBytes;
    options.codec = options.indexCodec = kCodecStored;
    const std::vector<uint8_t> patch =
        WritePatch({e}, {AssembleDelta(CommandStream({{0, 0, kCopy}, {kLiterals, 0, 0}}), differences,
                                       std::vector<uint8_t>(kLiterals, 'x'))},
                   options);
    MemorySource plain(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(plain, index));
    WatchedSource watched(patch, index);
    StepStreams streams(watched, index, {&index.entries[0]}, nullptr, 1u << 20);
    for (int s : {kStreamCommands, kStreamDifferences, kStreamLiterals})
        for (uint64_t at = 0; at < index.streamSize[s];) {
            const uint8_t *data;
            size_t got;
            ASSERT_EQ(kPatchOk, streams.Get(s, at, index.streamSize[s] - at, data, got, [] { return true; }));
            at += got;
            watched.passed[s] = at;
        }
    EXPECT_EQ(0, watched.late);
}

// Blocks decoded ahead of the first one wanted: as many as the budget
// holds, the budget being what the index leaves.
TEST(StepStreams, DecodesAheadNoMoreThanTheIndexLeaves)
{
    const std::vector<uint8_t> data(20u << 20, 'x');
    PatchEntry e;
    e.op = kOpAdd;
    e.encoding = kEncFull;
    e.path = "f";
    e.newSize = data.size();
    e.newHash = Sha256Of(data.data(), data.size());
    EntryParts parts;
    parts.part[kStreamWhole] = data;
    WriteOptions options;
    options.blockBytes = kMinBlockBytes;
    options.codec = options.indexCodec = kCodecStored;
    const std::vector<uint8_t> patch = WritePatch({e}, {parts}, options);
    MemorySource plain(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(plain, index));
    // What a block decoded ahead holds: its decoded bytes (its stored ones
    // are given back once it is decoded, for the next block to use); the
    // last one started needs room for its stored bytes too.
    const size_t each = kMinBlockBytes;
    auto holds = [&](size_t budget) { return (budget - kMinBlockBytes) / each; };
    auto ahead = [&](const PatchIndex &i) {
        WatchedSource watched(patch, i);
        StepStreams streams(watched, i, {&i.entries[0]}, nullptr);
        const uint8_t *p;
        size_t got;
        EXPECT_EQ(kPatchOk, streams.Get(kStreamWhole, 0, 1, p, got, [] { return true; }));
        return static_cast<size_t>(watched.reads);
    };
    EXPECT_EQ(holds(DecodeBudget(index)), ahead(index));
    PatchIndex heavy = index;
    heavy.folders = kMaxFolders;
    heavy.pathBytes = kMaxPathText;
    ASSERT_LT(DecodeBudget(heavy), DecodeBudget(index));
    EXPECT_EQ(holds(DecodeBudget(heavy)), ahead(heavy));
}

// A heavier index leaves less to decode ahead, never less than the least.
TEST(StepStreams, DecodeAheadWithinWhatTheIndexLeaves)
{
    PatchIndex index;
    EXPECT_EQ(kDecodeBudget, DecodeBudget(index));
    size_t last = kDecodeBudget;
    for (size_t entries : {1, 100, 1000, 4000, 8192}) {
        index.entries.resize(entries);
        index.pathBytes = entries * 64;
        index.folders = static_cast<uint32_t>(entries / 2);
        const size_t budget = DecodeBudget(index);
        EXPECT_LE(budget, last) << entries;
        EXPECT_GE(budget, kLeastDecodeBudget) << entries;
        last = budget;
    }
    EXPECT_LT(DecodeBudget(index), kDecodeBudget);
    index.blocks[kStreamWhole].resize(kMaxBlocks);
    index.folders = kMaxFolders;
    index.pathBytes = kMaxPathText;
    index.folderBytes = kMaxFolderText;
    EXPECT_EQ(kLeastDecodeBudget, DecodeBudget(index));
}

TEST(EngineCommandLineParser, AcceptsWhatTheUpdaterBuilds)
{
    const struct {
        const char *line;
        int result;
        const char *file;
        const char *dir;
        bool backup;
    } cases[] = {
        {"\"k12lev.rtp\" \"C:\\TARGET\" /nob /nop /nos ", kPatchOk, "k12lev.rtp", "C:\\TARGET", false},
        {"\"k78b.rtp\" \"C:\\Program Files\\Brenvale\\Vantrell\" /b /nop /nos ", kPatchOk, "k78b.rtp",
         "C:\\Program Files\\Brenvale\\Vantrell", true},
        {"\"s.rtp\" \"\" /nob /nop /nos ", kPatchOk, "s.rtp", "", false},
        {"\"s.rtp\" \"D\" /l /b /e /i /q /not /u /dC:\\LOG DIR", kPatchOk, "s.rtp", "D", true},
        {"\"s.rtp\" \"D\" /nob /noc /nom /nop /noa /nos ", kPatchOk, "s.rtp", "D", false},
        {"\"s.rtp\" \"D\" /x ", kPatchUnknownSwitch, "", "", false},
        {"\"s.rtp\" \"D\" /b/nop ", kPatchUnknownSwitch, "", "", false},
        {"s.rtp \"D\" /nob ", kPatchBadCommandLine, "", "", false},
        {"\"s.rtp\" D /nob ", kPatchBadCommandLine, "", "", false},
        {"\"s.rtp\" \"D", kPatchBadCommandLine, "", "", false},
        {"\"\" \"D\" /nob ", kPatchBadCommandLine, "", "", false},
        {"", kPatchBadCommandLine, "", "", false},
    };
    for (const auto &c : cases) {
        EngineCommand cmd;
        ASSERT_EQ(c.result, ParseEngineCommandLine(c.line, cmd)) << c.line;
        if (c.result != kPatchOk)
            continue;
        EXPECT_EQ(c.file, cmd.patchFile);
        EXPECT_EQ(c.dir, cmd.directory);
        EXPECT_EQ(c.backup, cmd.backup) << c.line;
    }
}

// The applier waits for each stream's first block before it can write
// anything: the builder stores it in zstd, however much LZMA2 would save
// there, and chooses by what LZMA2 saves for the blocks after it.
TEST(PatchWriter, StoresEachStreamsFirstBlockInZstd)
{
    // Data that LZMA2 packs a tenth tighter than zstd: 32-bit words of
    // small random values, as in tables of offsets.
    std::string text;
    uint32_t x = 7;
    while (text.size() < 3 * kMinBlockBytes) {
        x = x * 1103515245 + 12345;
        const uint32_t v = (x >> 20) & 0xff;
        text.append(reinterpret_cast<const char *>(&v), 4);
    }
    PatchEntry e;
    e.op = kOpAdd;
    e.encoding = kEncFull;
    e.path = "f";
    e.newSize = text.size();
    EntryParts parts;
    parts.part[kStreamWhole].assign(text.begin(), text.end());
    WriteOptions options;
    options.blockBytes = kMinBlockBytes;
    const std::vector<uint8_t> patch = WritePatch({e}, {parts}, options);
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(src, index));
    ASSERT_EQ(3u, index.blocks[kStreamWhole].size());
    EXPECT_EQ(kCodecZstd, index.blocks[kStreamWhole][0].codec);
    for (size_t k = 1; k < index.blocks[kStreamWhole].size(); ++k)
        EXPECT_EQ(kCodecLzma2, index.blocks[kStreamWhole][k].codec) << "block " << k;
}
