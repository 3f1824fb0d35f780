// A patch file that changes after the step checked it, as one rewritten
// through another name of it by a program that sharing modes do not bind:
// the step uses no byte it did not check (62), and the directory is as it
// was; a file other than the one its caller checked is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "BuiltPatches.h"
#include "CheckedSource.h"
#include "FileSource.h"
#include "Steps.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// The bytes of `bytes`, which become `later` once `passes` reads have
// covered the byte at `trigger`.
class ChangingInput : public InputFile {
public:
    ChangingInput(const std::string &bytes, const std::string &later, uint64_t trigger, int passes)
        : m_now(&bytes), m_later(later), m_trigger(trigger), m_passes(passes)
    {
    }
    uint64_t Size() const override { return m_later.size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > m_now->size() || size > m_now->size() - offset)
            return false;
        memcpy(buffer, m_now->data() + offset, size);
        if (offset <= m_trigger && m_trigger - offset < size && --m_passes == 0)
            m_now = &m_later;
        return true;
    }

private:
    const std::string *m_now;
    const std::string &m_later;
    uint64_t m_trigger;
    int m_passes;
};

// A step as the builder cuts it: a program of a few MiB changed here and
// there and given a new part of its own (a delta, whose literals take
// blocks of 1 MiB) and a new level table (a whole file, in more blocks).
struct RealStep {
    Tree from, to;
    std::vector<uint8_t> patch;
    PatchIndex index;
    RealStep()
    {
        std::mt19937 rng(62);
        from = {{"vido32.exe", ProgramLike(rng, (5u << 19) + 77)}, {"help/vido.hlp", ProgramLike(rng, 90000)}};
        to = from;
        std::string added(3u << 19, '\0');
        for (char &c : added)
            c = static_cast<char>(rng());
        const std::string &program = from["vido32.exe"];
        to["vido32.exe"] = Edited(program.substr(0, program.size() / 2) + added + program.substr(program.size() / 2),
                                  Edit::Modify, 40, rng);
        to["help/vido.hlp"] = Edited(from["help/vido.hlp"], Edit::Modify, 10, rng);
        to["data/levels.dat"] = ProgramLike(rng, (3u << 20) + 123);
        patch = PatchBetween(from, to);
        MemorySource source(patch.data(), patch.size());
        EXPECT_EQ(kPatchOk, ReadPatchIndex(source, index));
    }
};

const RealStep &Real()
{
    static const RealStep step;
    return step;
}

uint64_t ChunkOf(uint64_t offset) { return offset / kCheckChunkBytes; }

}  // namespace

// Whatever a read covers, in whole chunks or in part, it gives the bytes the
// pass read or, where one of them changed since, fails with 62.
TEST(CheckedSource, AReadGivesTheBytesThePassReadOrFails)
{
    const size_t chunk = kCheckChunkBytes, size = 3 * chunk + 1000;
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(rng());
    const struct {
        const char *what;
        uint64_t offset;
        size_t size;
    } reads[] = {
        {"the header", 0, 32},
        {"across a chunk's end", chunk - 1, 2},
        {"a chunk whole", chunk, chunk},
        {"a chunk whole and parts of two", chunk - 5, chunk + 10},
        {"the last chunk, shorter than the rest", 3 * chunk, 1000},
        {"the checksum", size - 32, 32},
        {"all of it", 0, size},
    };
    for (const auto &read : reads) {
        std::vector<uint8_t> file = bytes;
        MemorySource source(file.data(), file.size());
        std::vector<uint8_t> got(read.size);
        {
            CheckedSource checked(source);
            Digest sum;
            ASSERT_EQ(kPatchOk, checked.HashPrefix(size - 32, sum));
            EXPECT_EQ(Sha256Of(bytes.data(), size - 32), sum);
            ASSERT_EQ(kPatchOk, checked.ReadAt(read.offset, got.data(), got.size())) << read.what;
            EXPECT_EQ(0, memcmp(got.data(), bytes.data() + read.offset, read.size)) << read.what;
        }
        for (uint64_t changed : {read.offset, read.offset + read.size - 1}) {
            CheckedSource checked(source);
            Digest sum;
            ASSERT_EQ(kPatchOk, checked.HashPrefix(size - 32, sum));
            file[changed] ^= 1;
            EXPECT_EQ(kPatchChangedAfterCheck, checked.ReadAt(read.offset, got.data(), got.size()))
                << read.what << ", byte " << changed << " changed";
            file[changed] ^= 1;
        }
    }
}

// The whole file's hash is taken in the same pass as the checksum's.
TEST(CheckedSource, HashesTheWholeFileInThePass)
{
    const std::vector<uint8_t> &patch = Real().patch;
    MemorySource source(patch.data(), patch.size());
    CheckedSource checked(source);
    Digest whole;
    EXPECT_FALSE(checked.WholeHash(whole)) << "no hash before the pass";
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(checked, index));
    ASSERT_TRUE(checked.WholeHash(whole));
    EXPECT_EQ(Hex(Sha256Of(patch.data(), patch.size())), Hex(whole));
}

// Reads from several threads at once, as from the worker pool, each of
// every chunk boundary it meets.
TEST(CheckedSource, ReadsFromSeveralThreadsAtOnce)
{
    const std::vector<uint8_t> &patch = Real().patch;
    MemorySource source(patch.data(), patch.size());
    CheckedSource checked(source);
    Digest sum;
    ASSERT_EQ(kPatchOk, checked.HashPrefix(patch.size() - 32, sum));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::vector<uint8_t> got(3 * kCheckChunkBytes);
            for (int i = 0; i < 300; ++i) {
                const size_t n = 1 + rng() % got.size();
                const uint64_t at = rng() % (patch.size() - n + 1);
                if (checked.ReadAt(at, got.data(), n) != kPatchOk || memcmp(got.data(), patch.data() + at, n) != 0)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

// The patch changes once the step has read a byte of it `passes` times (the
// checksum pass is the first): whether in the header between its first read
// and the pass, in the index, in a block the step reads while it stages (on
// the worker pool, from the real block sizes), or in the last chunk, with
// the checksum. The step fails with 62, names no file of the directory, and
// leaves it as it was, before or after it began to write.
TEST(ChangedPatch, TheStepUsesNoByteThatChangedAfterItsCheck)
{
    const RealStep &real = Real();
    const PatchIndex &index = real.index;
    const std::string patch = Bytes(real.patch);
    const std::vector<PatchBlock> &blocks = index.blocks[kStreamWhole], &literals = index.blocks[kStreamLiterals];
    ASSERT_GE(blocks.size(), 3u);
    ASSERT_GE(literals.size(), 2u);
    const PatchBlock &middle = blocks[blocks.size() / 2], &last = literals.back();
    const uint64_t inMiddle = middle.fileOffset + middle.storedSize / 2;
    const uint64_t firstEnd = blocks.front().fileOffset + blocks.front().storedSize - 1;
    const uint64_t indexEnd = index.blocks[kStreamCommands].front().fileOffset - 1;
    const struct {
        const char *what;
        uint64_t changed;  // the byte that changes
        uint64_t trigger;  // once this byte has been read
        int passes;        // this many times
        bool staged;       // the step had begun to write
    } moments[] = {
        {"the entry count, between the header's first read and the pass", 12, 0, 1, false},
        {"the index's last byte, after the pass", indexEnd, indexEnd, 1, false},
        {"a block in the middle, after the pass", inMiddle, inMiddle, 1, true},
        {"a block in the middle, once the step has read its stream's first block", inMiddle, firstEnd, 2, true},
        {"the last block of the literals, after the pass", last.fileOffset, last.fileOffset, 1, true},
        {"the checksum's last byte, after the pass", patch.size() - 1, patch.size() - 1, 1, false},
    };
    // The blocks changed are read first while the step stages: in chunks of
    // their own, apart from the index's and the checksum's.
    for (uint64_t at : {inMiddle, last.fileOffset, firstEnd}) {
        ASSERT_NE(ChunkOf(at), ChunkOf(indexEnd));
        ASSERT_NE(ChunkOf(at), ChunkOf(patch.size() - 1));
    }
    ASSERT_NE(ChunkOf(inMiddle), ChunkOf(firstEnd));
    for (const auto &m : moments) {
        std::string later = patch;
        later[m.changed] = static_cast<char>(later[m.changed] ^ 0x20);
        const std::string dir = MakeTempDir("changedpatch");
        WriteTree(dir, real.from);
        {
            std::unique_ptr<FileTree> tree;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
            FileSource source(std::unique_ptr<InputFile>(new ChangingInput(patch, later, m.trigger, m.passes)));
            int items = 0;
            StepFailure failure;
            EXPECT_EQ(kPatchChangedAfterCheck, ApplyPatch(*tree, source, ApplyOptions(), [&items](int id, const void *) {
                          items += id == 7;
                          return true;
                      }, &failure))
                << m.what;
            EXPECT_EQ(kPatchChangedAfterCheck, failure.cause) << m.what;
            EXPECT_EQ("", failure.path) << m.what;
            EXPECT_EQ(m.staged, items > 0) << m.what;
        }
        EXPECT_EQ("", TreeDiff(real.from, ReadTree(dir))) << m.what;
        RemoveTree(dir);
    }
}

// The caller gives the SHA-256 it checked the patch file against (the
// release seal's): another file, though a valid patch for these files (one
// that adds a DLL too), is refused before anything is looked at; the file
// checked applies.
TEST(ChangedPatch, AFileOtherThanTheOneCheckedIsRefused)
{
    const RealStep &real = Real();
    Tree evil = real.to;
    evil["evil.dll"] = "MZ evil";
    const std::vector<uint8_t> other = PatchBetween(real.from, evil);
    const Digest checked = Sha256Of(real.patch.data(), real.patch.size());
    const std::string dir = MakeTempDir("expected");
    WriteTree(dir, real.from);
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    ApplyOptions options;
    options.expected = &checked;
    const auto report = [](int, const void *) { return true; };
    MemorySource swapped(other.data(), other.size());
    StepFailure failure;
    EXPECT_EQ(kPatchChangedAfterCheck, ApplyPatch(*tree, swapped, options, report, &failure));
    EXPECT_EQ("", failure.path);
    EXPECT_EQ("", TreeDiff(real.from, ReadTree(dir)));
    MemorySource sealed(real.patch.data(), real.patch.size());
    EXPECT_EQ(kPatchOk, ApplyPatch(*tree, sealed, options, report));
    EXPECT_EQ("", TreeDiff(real.to, ReadTree(dir)));
    tree.reset();
    RemoveTree(dir);
}
