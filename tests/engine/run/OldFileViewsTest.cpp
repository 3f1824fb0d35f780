// The old file as a delta reads it: through views mapped of it where the
// platform maps it, through the cache where it does not, and what happens
// when the file changes under the views.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "BlockCodec.h"
#include "BuiltPatches.h"
#include "Delta.h"
#include "FileSystem.h"
#include "HandDelta.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "Steps.h"
#include "Trees.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

constexpr uint64_t kMiB = 1u << 20;
// Past the four 32 MiB views the 32-bit engine keeps mapped at once, and far
// past the 4 MiB cache; sparse, but for the pieces the copies read.
constexpr uint64_t kOldSize = 136 * kMiB;
constexpr uint64_t kPiece = 64u << 10;
constexpr int kPlaces = 12;

// Where the pieces lie: over all five 32 MiB windows, four across a
// window's end, one at the very end of the file.
uint64_t PlaceAt(int i)
{
    static const uint64_t at[kPlaces] = {0,
                                         10 * kMiB,
                                         32 * kMiB - kPiece / 2,
                                         45 * kMiB,
                                         64 * kMiB - kPiece / 2,
                                         80 * kMiB,
                                         96 * kMiB - kPiece / 2,
                                         110 * kMiB,
                                         128 * kMiB - kPiece / 2,
                                         131 * kMiB,
                                         133 * kMiB,
                                         kOldSize - kPiece};
    return at[i];
}

struct OldFile {
    std::string pieces[kPlaces];

    // The byte the file holds at `at`: a piece's or a hole's.
    char At(uint64_t at) const
    {
        for (int i = 0; i < kPlaces; ++i)
            if (at >= PlaceAt(i) && at - PlaceAt(i) < kPiece)
                return pieces[i][static_cast<size_t>(at - PlaceAt(i))];
        return 0;
    }
};

bool Write(const std::string &path, const OldFile &old)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = true;
    for (int i = 0; i < kPlaces; ++i) {
        const uint64_t at = PlaceAt(i);
#if defined(_WIN32)
        ok = ok && _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
#else
        ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
        ok = ok && fwrite(old.pieces[i].data(), 1, kPiece, f) == kPiece;
    }
    return fclose(f) == 0 && ok;
}

// Reads through the file it wraps, never mapping it.
class Unmapped : public InputFile {
public:
    explicit Unmapped(std::unique_ptr<InputFile> real) : m_real(std::move(real)) {}
    uint64_t Size() const override { return m_real->Size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override { return m_real->ReadAt(offset, buffer, size); }

private:
    std::unique_ptr<InputFile> m_real;
};

struct Jumps {
    std::vector<DeltaCommand> commands;
    std::string literals, expected;
};

// Copies going round the pieces out of order, each from a window other than
// the last (so that views are dropped and mapped again), with literals
// between them that fill a few real blocks of the literal stream.
Jumps JumpingCopies(const OldFile &old, std::mt19937 &rng)
{
    Jumps j;
    uint64_t pos = 0;
    for (int n = 0; n < 600; ++n) {
        const int i = (n * 5 + static_cast<int>(rng() % 2)) % kPlaces;
        const uint64_t len = 1 + rng() % 3000;
        const uint64_t to = PlaceAt(i) + rng() % (kPiece - len);
        std::string lit(2500, '\0');
        for (char &c : lit)
            c = static_cast<char>(rng() % 7);
        j.literals += lit;
        j.expected += lit;
        for (uint64_t k = 0; k < len; ++k)
            j.expected += old.At(to + k);
        j.commands.push_back({lit.size(), static_cast<int64_t>(to) - static_cast<int64_t>(pos), len});
        pos = to + len;
    }
    return j;
}

struct Decoded {
    int result;
    std::string out;
};

// The entry decoded as a step decodes it: its blocks (1 MiB, zstd) on a
// worker pool of the engine's size, within the budget.
Decoded DecodeThrough(InputFile &old, const Jumps &j, const std::function<void(size_t)> &afterBytes = nullptr)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.path = "f";
    e.oldSize = kOldSize;
    e.newSize = j.expected.size();
    WriteOptions options;
    options.codec = kCodecZstd;
    const std::vector<uint8_t> patch = WritePatch(
        {e},
        {AssembleDelta(CommandStream(j.commands), ZeroDifferences(j.expected.size() - j.literals.size()),
                       std::vector<uint8_t>(j.literals.begin(), j.literals.end()))},
        options);
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    Decoded d{ReadPatchIndex(src, index), ""};
    if (d.result != kPatchOk)
        return d;
    EXPECT_GE(index.blocks[kStreamLiterals].size(), 2u);
    WorkerPool pool(WorkerPool::DefaultThreads());
    StepStreams streams(src, index, {&index.entries[0]}, &pool);
    d.result = DecodeEntry(
        streams, index.entries[0], &old,
        [&](const uint8_t *p, size_t n) {
            d.out.append(reinterpret_cast<const char *>(p), n);
            if (afterBytes)
                afterBytes(d.out.size());
            return 0;
        },
        [&d](uint64_t offset, uint8_t *data, size_t size) { return ReadBackFrom(d.out, offset, data, size); },
        [] { return true; });
    return d;
}

class OldFileViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir("views");
        std::mt19937 rng(5);
        for (std::string &p : old.pieces)
            p = ProgramLike(rng, kPiece);
        ASSERT_TRUE(Write(dir + "/old", old));
        jumps = JumpingCopies(old, rng);
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    }
    void TearDown() override
    {
        tree.reset();
        RemoveTree(dir);
    }
    std::string dir;
    OldFile old;
    Jumps jumps;
    std::unique_ptr<FileTree> tree;
};

}  // namespace

// The same bytes whether the file is mapped (as it is here, on every
// platform the engine ships for) or the mapping is refused.
TEST_F(OldFileViews, CopiesJumpingAboutALargeFileReadTheSameMappedOrNot)
{
    for (bool mapped : {true, false}) {
        std::unique_ptr<InputFile> file;
        ASSERT_EQ(kPatchOk, tree->OpenRead("old", file));
        ASSERT_EQ(kOldSize, file->Size());
        if (mapped)
            ASSERT_NE(nullptr, file->MapViews());
        else
            file.reset(new Unmapped(std::move(file)));
        const Decoded d = DecodeThrough(*file, jumps);
        ASSERT_EQ(kPatchOk, d.result) << (mapped ? "mapped" : "unmapped");
        EXPECT_TRUE(d.out == jumps.expected) << (mapped ? "mapped" : "unmapped");
    }
}

#if defined(_WIN32)

// What makes the views safe on Windows: while the engine holds the old file,
// no program can open it to write to it or make it shorter.
TEST_F(OldFileViews, NoProgramCanChangeTheFileWhileItIsRead)
{
    std::unique_ptr<InputFile> file;
    ASSERT_EQ(kPatchOk, tree->OpenRead("old", file));
    const std::wstring path(dir.begin(), dir.end());
    bool tried = false;
    const Decoded d = DecodeThrough(*file, jumps, [&](size_t) {
        if (tried)
            return;
        tried = true;
        HANDLE h = CreateFileW((path + L"\\old").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    });
    EXPECT_TRUE(tried);
    ASSERT_EQ(kPatchOk, d.result);
    EXPECT_TRUE(d.out == jumps.expected);
}

#else

// Natively anyone may make the file shorter while it is mapped: the copy
// that reaches past its new end fails the decoding with "does not apply",
// and the process goes on.
TEST_F(OldFileViews, AFileMadeShorterUnderTheViewsDoesNotApply)
{
    std::unique_ptr<InputFile> file;
    ASSERT_EQ(kPatchOk, tree->OpenRead("old", file));
    bool cut = false;
    const Decoded d = DecodeThrough(*file, jumps, [&](size_t) {
        if (!cut)
            cut = truncate((dir + "/old").c_str(), static_cast<off_t>(kOldSize / 2)) == 0;
    });
    EXPECT_TRUE(cut);
    EXPECT_EQ(kPatchDoesNotApply, d.result);
}

// The guard answers for its own copies only: a fault of the views' kind
// elsewhere in the process ends it, as it would have.
TEST_F(OldFileViews, ABusErrorOutsideACopyStillEndsTheProcess)
{
    std::unique_ptr<InputFile> file;
    ASSERT_EQ(kPatchOk, tree->OpenRead("old", file));
    ASSERT_NE(nullptr, file->MapViews());
    EXPECT_DEATH(
        {
            FILE *f = fopen((dir + "/old").c_str(), "rb");
            void *p = f ? mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fileno(f), 0) : MAP_FAILED;
            if (p != MAP_FAILED && truncate((dir + "/old").c_str(), 0) == 0)
                std::printf("%d\n", static_cast<volatile char *>(p)[100]);
            _exit(0);
        },
        "");
}

// A step whose old file is made shorter while the step reads it fails with
// "does not apply", names the file, and leaves the new version out.
TEST_F(OldFileViews, AStepWhoseOldFileIsCutShortChangesNothing)
{
    std::mt19937 rng(3);
    const std::string before = ProgramLike(rng, 6u << 20);
    const std::string after = Edited(before, Edit::Move, 30, rng);
    const std::string step = MakeTempDir("views-step");
    WriteTree(step, {{"f", before}});
    const std::vector<uint8_t> patch = PatchBetween({{"f", before}}, {{"f", after}});
    int items = 0;  // the file is named when it is checked, then when it is staged
    bool cut = false;
    StepFailure failure;
    const int r = ApplyBytes(
        step, patch,
        [&](int id, const void *) {
            items += id == 7;
            if (items == 2 && id == 5 && !cut)
                cut = truncate((step + "/f").c_str(), 1u << 20) == 0;
            return true;
        },
        false, &failure);
    EXPECT_TRUE(cut);
    EXPECT_EQ(kPatchDoesNotApply, r);
    EXPECT_EQ("f", failure.path);
    const Tree left = ReadTree(step);
    EXPECT_EQ(1u, left.size()) << TreeDiff({{"f", ""}}, left);
    EXPECT_TRUE(left.count("f") && left.at("f") == before.substr(0, 1u << 20));
    RemoveTree(step);
}

#endif
