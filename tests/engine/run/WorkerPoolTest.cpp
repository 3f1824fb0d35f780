// The engine's worker threads: a system that gives fewer threads than asked,
// or none, and tasks that throw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "BuiltPatches.h"
#include "Delta.h"
#include "FileHash.h"
#include "FaultTree.h"
#include "ParallelFor.h"
#include "PatchFormat.h"
#include "Sha256.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "Steps.h"
#include "Trees.h"
#include "WorkerPool.h"
#include "WrittenStep.h"
#include "patch_result.h"

namespace {

bool Always(int, const void *) { return true; }

// Gives `granted` threads, then fails as a system out of threads does.
WorkerPool::ThreadStarter Granting(unsigned granted)
{
    auto given = std::make_shared<unsigned>(0);
    return [granted, given](std::function<void()> run) {
        if ((*given)++ >= granted)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(run));
    };
}

class MemoryFile : public InputFile {
public:
    explicit MemoryFile(const std::string &data) : m_data(data) {}
    uint64_t Size() const override { return m_data.size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > m_data.size() || size > m_data.size() - offset)
            return false;
        std::memcpy(buffer, m_data.data() + offset, size);
        return true;
    }

private:
    std::string m_data;
};

// A step's files in small blocks, so that many are decoded ahead on workers.
struct SmallBlockPatch {
    Tree from, to;
    std::vector<uint8_t> bytes;

    SmallBlockPatch()
    {
        std::mt19937 rng(4);
        from = {{"a.exe", ProgramLike(rng, 200000)}, {"b.dll", ProgramLike(rng, 90000)}};
        to = from;
        to["a.exe"] = Edited(from["a.exe"], Edit::Insert, 30, rng);
        to["b.dll"] = Edited(from["b.dll"], Edit::Modify, 30, rng);
        to["c.dat"] = ProgramLike(rng, 1200000);
        bytes = WriteStep(from, to, kMinBlockBytes);
    }
};

}  // namespace

// Short of threads, the pool works with those it got, or does each task on
// the thread that gives it: the new files come out the same, their hashes
// taken on a serial lane of the same pool.
class AShortPool : public ::testing::TestWithParam<unsigned> {};

TEST_P(AShortPool, StillDecodesAStepWhole)
{
    const unsigned granted = GetParam();
    SmallBlockPatch patch;
    MemorySource source(patch.bytes.data(), patch.bytes.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(source, index));
    size_t blocks = 0;
    for (const auto &b : index.blocks)
        blocks += b.size();
    ASSERT_GT(blocks, 16u);
    WorkerPool pool(8, Granting(granted));
    ASSERT_EQ(granted, pool.Threads());
    std::vector<const PatchEntry *> entries;
    for (const PatchEntry &e : index.entries)
        entries.push_back(&e);
    // The old versions hashed by tasks of their own, as a step checks them.
    struct OldHash {
        std::unique_ptr<MemoryFile> file;
        Digest digest{};
        int result = -1;
        std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<OldHash>> oldHashes;
    for (const PatchEntry &e : index.entries)
        if (e.op == kOpReplace) {
            oldHashes.emplace_back(new OldHash);
            OldHash *h = oldHashes.back().get();
            h->file.reset(new MemoryFile(patch.from.at(e.path)));
            pool.Submit([h] {
                h->result = HashWholeFile(*h->file, h->digest);
                h->done = true;
            });
        }
    for (size_t i = 0, k = 0; i < index.entries.size(); ++i)
        if (index.entries[i].op == kOpReplace) {
            OldHash &h = *oldHashes[k++];
            for (int wait = 0; wait < 30000 && !h.done; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(h.done) << "a task given to the pool never ran";
            EXPECT_EQ(kPatchOk, h.result);
            EXPECT_TRUE(IsOldHash(index.entries[i].oldHash, h.digest)) << Hex(h.digest);
        }
    StepStreams streams(source, index, entries, &pool);
    SerialLane lane(&pool);
    for (const PatchEntry &e : index.entries) {
        std::unique_ptr<MemoryFile> old;
        if (IsDelta(e.encoding))
            old.reset(new MemoryFile(patch.from.at(e.path)));
        std::string out;
        Sha256 hash;
        int r = DecodeEntry(
            streams, e, old.get(),
            [&](const uint8_t *data, size_t size) {
                out.append(reinterpret_cast<const char *>(data), size);
                auto piece = std::make_shared<std::string>(reinterpret_cast<const char *>(data), size);
                lane.Post([&hash, piece] { hash.Update(piece->data(), piece->size()); });
                return 0;
            },
            [&out](uint64_t offset, uint8_t *data, size_t size) { return ReadBackFrom(out, offset, data, size); },
            [] { return true; });
        ASSERT_EQ(kPatchOk, r) << e.path;
        lane.Drain();
        EXPECT_EQ(kPatchOk, lane.Result());
        EXPECT_TRUE(out == patch.to.at(e.path)) << e.path;
        EXPECT_EQ(Hex(e.newHash), Hex(hash.Final())) << e.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Granted, AShortPool, ::testing::Values(0u, 1u, 8u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "Threads" + std::to_string(info.param);
                         });

// A task of a serial lane that throws: the tasks after it still run, and
// the lane reports what it threw, whether a worker or the caller ran it.
struct LaneCase {
    const char *name;
    unsigned threads;
    bool outOfMemory;
    int result;
};

class ALaneTaskThatThrows : public ::testing::TestWithParam<LaneCase> {};

TEST_P(ALaneTaskThatThrows, IsAResultAndTheRestRun)
{
    const LaneCase &c = GetParam();
    WorkerPool pool(c.threads);
    std::unique_ptr<SerialLane> lane(new SerialLane(&pool));
    std::atomic<int> ran{0};
    lane->Post([&] { ++ran; });
    lane->Post([&] {
        if (c.outOfMemory)
            throw std::bad_alloc();
        throw std::logic_error("a fault of the task's own");
    });
    lane->Post([&] { ++ran; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (!lane->WaitUntil(0, [&] { return std::chrono::steady_clock::now() < deadline; })) {
        lane.release();  // stuck: its destructor would wait for ever
        FAIL() << "the lane stopped at the task that threw";
    }
    EXPECT_EQ(2, ran.load());
    EXPECT_EQ(c.result, lane->Result());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ALaneTaskThatThrows,
                         ::testing::Values(LaneCase{"OutOfMemoryOnAWorker", 2, true, kPatchOutOfMemory},
                                           LaneCase{"FaultOnAWorker", 2, false, kPatchInternalError},
                                           LaneCase{"OutOfMemoryWithoutThreads", 0, true, kPatchOutOfMemory},
                                           LaneCase{"FaultWithoutThreads", 0, false, kPatchInternalError}),
                         [](const ::testing::TestParamInfo<LaneCase> &info) { return std::string(info.param.name); });

namespace {

// Reads of the installation's files that throw, but only on another thread
// than the test's: the hashing of the old versions on the step's workers.
class ThrowingOnWorkers : public FileTree {
public:
    ThrowingOnWorkers(FileTree &real, bool outOfMemory) : m_real(real), m_outOfMemory(outOfMemory) {}
    std::atomic<int> thrown{0};

    int Stat(const std::string &path, FileInfo &info) override { return m_real.Stat(path, info); }
    int Spelling(const std::string &path, std::string &onDisk) override { return m_real.Spelling(path, onDisk); }
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        std::unique_ptr<InputFile> real;
        if (int r = m_real.OpenRead(path, real))
            return r;
        file.reset(new Reader(std::move(real), *this));
        return kPatchOk;
    }
    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override
    {
        return m_real.CreateNew(path, file);
    }
    int Rename(const std::string &from, const std::string &to) override { return m_real.Rename(from, to); }
    int Remove(const std::string &path) override { return m_real.Remove(path); }
    int RemoveDir(const std::string &path) override { return m_real.RemoveDir(path); }
    int MakeDirectory(const std::string &path) override { return m_real.MakeDirectory(path); }
    int SetReadOnly(const std::string &path, bool readOnly) override { return m_real.SetReadOnly(path, readOnly); }
    int SyncDirectory(const std::string &path) override { return m_real.SyncDirectory(path); }
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override
    {
        return m_real.FlushFiles(paths, failed);
    }
    int Lock() override { return m_real.Lock(); }
    int Identity(std::string &id) override { return m_real.Identity(id); }

private:
    class Reader : public InputFile {
    public:
        Reader(std::unique_ptr<InputFile> real, ThrowingOnWorkers &tree) : m_real(std::move(real)), m_tree(tree) {}
        uint64_t Size() const override { return m_real->Size(); }
        bool ReadAt(uint64_t offset, void *buffer, size_t size) override
        {
            if (std::this_thread::get_id() != m_tree.m_caller) {
                ++m_tree.thrown;
                if (m_tree.m_outOfMemory)
                    throw std::bad_alloc();
                throw std::logic_error("a read that fails as no read should");
            }
            return m_real->ReadAt(offset, buffer, size);
        }

    private:
        std::unique_ptr<InputFile> m_real;
        ThrowingOnWorkers &m_tree;
    };

    FileTree &m_real;
    bool m_outOfMemory;
    const std::thread::id m_caller = std::this_thread::get_id();
};

}  // namespace

// What a worker throws reaches the step as a result: the step fails with it
// and leaves the installation as it was.
class AWorkerThatThrows : public ::testing::TestWithParam<bool> {};

TEST_P(AWorkerThatThrows, FailsTheStepWithAResult)
{
    const bool outOfMemory = GetParam();
    std::mt19937 rng(6);
    Tree from = {{"a.exe", ProgramLike(rng, 60000)}, {"lib/b.dll", ProgramLike(rng, 40000)}};
    Tree to = from;
    to["a.exe"] = Edited(from["a.exe"], Edit::Insert, 4, rng);
    to["lib/b.dll"] = Edited(from["lib/b.dll"], Edit::Modify, 4, rng);
    const std::vector<uint8_t> patch = PatchBetween(from, to);
    const std::string dir = MakeTempDir("workers");
    WriteTree(dir, from);
    {
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        ThrowingOnWorkers tree(*real, outOfMemory);
        StepFailure failure;
        EXPECT_EQ(outOfMemory ? kPatchOutOfMemory : kPatchInternalError,
                  ApplyBytes(tree, dir, patch, Always, false, &failure));
        EXPECT_GT(tree.thrown.load(), 0) << "no worker read a file";
        EXPECT_FALSE(failure.path.empty()) << "the file whose hash failed";
    }
    EXPECT_EQ("", TreeDiff(from, ReadTree(dir)));
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AWorkerThatThrows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OutOfMemory" : "Fault");
                         });

// A whole step, its worker threads started by a system that grants only some
// of them (or none): the same files, byte for byte.
TEST(ShortPool, AStepAppliesWithTheThreadsTheSystemGives)
{
    std::mt19937 rng(3);
    Tree from = {{"vido32.exe", ProgramLike(rng, 3 << 20)}, {"lib/vessa.dll", ProgramLike(rng, 200000)},
                 {"data/old.cfg", "retired"}};
    Tree to = from;
    to["vido32.exe"] = Edited(from["vido32.exe"], Edit::Insert, 20, rng);
    to["lib/vessa.dll"] = Edited(from["lib/vessa.dll"], Edit::Modify, 5, rng);
    to.erase("data/old.cfg");
    to["data/new.dat"] = ProgramLike(rng, 1500000);
    const std::vector<uint8_t> patch = PatchBetween(from, to);
    for (unsigned granted : {0u, 1u, 3u}) {
        const std::string dir = MakeTempDir("shortpool");
        WriteTree(dir, from);
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        MemorySource src(patch.data(), patch.size());
        ApplyOptions options;
        options.backup = true;
        options.threadStarter = Granting(granted);
        EXPECT_EQ(kPatchOk, ApplyPatch(*tree, src, options, [](int, const void *) { return true; })) << granted;
        Tree now = ReadTree(dir);
        for (const auto &[rel, content] : to)
            EXPECT_EQ(content, now[rel]) << rel << " with " << granted << " threads";
        tree.reset();
        RemoveTree(dir);
    }
}

// A step ends its pools' threads once staging is done: every task given
// before still runs (a dropped one would leave its waiter waiting), and a
// task given after runs at once on the thread that gives it.
TEST(ShortPool, FinishedRunsWhatItWasGivenThenEachTaskAtOnce)
{
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 64; ++i)
        pool.Submit([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        });
    pool.Finish();
    EXPECT_EQ(64, ran.load());
    EXPECT_EQ(0u, pool.Threads());
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id where;
    pool.Submit([&] {
        where = std::this_thread::get_id();
        ++ran;
    });
    EXPECT_EQ(65, ran.load());
    EXPECT_EQ(self, where);
}

// A flush of a large file takes seconds: while a job holds, the thread that
// gave the work is called back all the same, and every job runs once.
TEST(ParallelWork, CallsTheCallerBackWhileAJobHolds)
{
    std::atomic<int> waits{0};
    std::vector<std::atomic<int>> ran(16);
    ParallelForWaiting(
        ran.size(), 4,
        [&](size_t i) {
            // Held until the caller was called back a few times (or long past).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (i == 0 && waits < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran[i];
        },
        [&] { ++waits; });
    EXPECT_GE(waits.load(), 3);
    for (const auto &r : ran)
        EXPECT_EQ(1, r.load());
}
