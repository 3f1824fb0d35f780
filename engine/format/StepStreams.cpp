#include "StepStreams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <functional>

#include "BlockCodec.h"
#include "CheckedSource.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

enum JobState : uint8_t { kIdle, kRunning, kDone };

// A block's buffers exist only while it is started and not yet released:
// what the step holds per block it will decode is the few bytes of its Job.
struct Buffers {
    std::vector<uint8_t> in, out;
    std::unique_ptr<BlockDecoder> decoder;  // while it decodes: one kept from an earlier block, or new
};

struct Job {
    JobState state = kIdle;
    uint8_t result = kPatchOk;
    bool wanted = false;    // a block of an entry the step decodes
    bool expected = false;  // its need told by the decoder, no longer estimated
    uint32_t cost = 0;
    // Where the step's output is expected to be when it is first needed. (A
    // float: an order needs no more, and the step holds this for every block.)
    float at = 0;
    std::unique_ptr<Buffers> data;
};

constexpr uint32_t kNone = ~uint32_t(0);

// A block as one number: its stream in the top bits.
uint32_t Key(int s, size_t k) { return static_cast<uint32_t>(s) << 30 | static_cast<uint32_t>(k); }
int StreamOf(uint32_t key) { return static_cast<int>(key >> 30); }
size_t BlockOf(uint32_t key) { return key & ((1u << 30) - 1); }

// What a block costs while it is decoded; once decoded, only its bytes.
uint32_t CostOf(const PatchBlock &b)
{
    return static_cast<uint32_t>(b.storedSize + b.decodedSize + BlockWorkingMemory(b.codec, b.decodedSize));
}

// On a worker, an exception would end the process and leave the block
// waited for: it is the block's result instead.
void Decode(const PatchBlock &b, Job &job)
{
    Buffers &d = *job.data;
    job.result = static_cast<uint8_t>(ResultOf([&] {
        if (!d.decoder)
            d.decoder.reset(new BlockDecoder(b.codec));
        return d.decoder->Decode(d.in.data(), d.in.size(), d.out.data(), d.out.size());
    }));
}

}  // namespace

size_t DecodeBudget(const PatchIndex &index)
{
    // About what the 32-bit engine holds for each, measured with
    // bench/run --hostile: an entry's action and journal line beside it, a
    // folder's held handle, action and line, a path's several copies. And
    // what the checked reads of the patch file hold.
    constexpr uint64_t kPerEntry = 512, kPerFolder = 1536, kPerByte = 8, kPerBlock = 64;
    uint64_t blocks = 0;
    for (const auto &b : index.blocks)
        blocks += b.size();
    const uint64_t held = index.entries.size() * kPerEntry + index.folders * kPerFolder +
                          (index.pathBytes + index.folderBytes) * kPerByte + blocks * kPerBlock +
                          CheckedSourceBytes(index.fileBytes) +
                          (std::any_of(index.entries.begin(), index.entries.end(),
                                       [](const PatchEntry &e) { return e.encoding == kEncCode; })
                               ? kCodeDeltaHeld
                               : 0);
    return static_cast<size_t>(std::max<uint64_t>(kLeastDecodeBudget, kDecodeBudget - std::min<uint64_t>(held, kDecodeBudget)));
}

struct StepStreams::State {
    ByteSource &patch;
    const PatchIndex &index;
    WorkerPool *pool;
    const size_t budget;
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    std::vector<Job> jobs[kStreamCount];
    // The blocks not started yet, by when they are expected to be needed
    // (where the step's output will be then, the entries one after the
    // other), the soonest on top. Those started otherwise or expected anew
    // since stay in it until they reach the top, where they are passed over.
    struct Waiting {
        float at;
        uint32_t key;
        bool operator>(const Waiting &o) const { return at > o.at || (at == o.at && key > o.key); }
    };
    std::vector<Waiting> waiting;
    size_t wantedBlocks = 0;
    // Where each entry of the index starts on that scale (negative: one
    // the step does not decode).
    std::vector<double> outputAt;
    // The blocks started and not yet released: no more than the budget
    // holds, so looking through them is cheap.
    std::vector<uint32_t> live;
    uint32_t acquiring = kNone;  // the block a stream waits for, held as soon as it is done
    size_t inFlight = 0;  // cost of blocks started and not yet released
    size_t held[kStreamCount];    // the block each stream reads now, or npos
    size_t needed[kStreamCount];  // streams read forward: blocks below are done with
    // Buffers given back, used again: a step decodes thousands of blocks,
    // and fresh allocations of this size fragment the heap. Decoders too,
    // with their state: as many as have decoded at once, at most.
    std::vector<std::vector<uint8_t>> spare;
    std::vector<std::unique_ptr<BlockDecoder>> decoders;

    size_t spareBytes = 0;  // counted in the budget too

    void Take(std::vector<uint8_t> &buf, size_t size)
    {
        if (!spare.empty() && buf.capacity() == 0) {
            spareBytes -= spare.back().capacity();
            buf.swap(spare.back());
            spare.pop_back();
        }
        buf.resize(size);
    }
    // Never throws (it runs on workers too): a buffer with no room to be
    // kept is freed.
    void Give(std::vector<uint8_t> &buf)
    {
        if (buf.capacity() > 0 && inFlight + spareBytes + buf.capacity() <= budget) {
            buf.clear();
            const size_t bytes = buf.capacity();
            try {
                spare.push_back(std::move(buf));
                spareBytes += bytes;
            } catch (const std::bad_alloc &) {
            }
        }
        buf = std::vector<uint8_t>();
    }
    // A decoder kept for blocks of this codec and size, or null (a new one
    // is made where the block is decoded).
    std::unique_ptr<BlockDecoder> TakeDecoder(const PatchBlock &b)
    {
        const size_t bytes = BlockWorkingMemory(b.codec, b.decodedSize);
        for (size_t i = decoders.size(); i-- > 0;)
            if (decoders[i]->Codec() == b.codec && decoders[i]->Bytes() == bytes) {
                std::unique_ptr<BlockDecoder> d = std::move(decoders[i]);
                decoders.erase(decoders.begin() + static_cast<std::ptrdiff_t>(i));
                spareBytes -= bytes;
                return d;
            }
        return nullptr;
    }
    // Never throws, as Give.
    void GiveDecoder(std::unique_ptr<BlockDecoder> &d)
    {
        if (d && d->Bytes() > 0 && inFlight + spareBytes + d->Bytes() <= budget) {
            try {
                decoders.push_back(std::move(d));
                spareBytes += decoders.back()->Bytes();
            } catch (const std::bad_alloc &) {
            }
        }
        d.reset();
    }
    // A block decoded (or failed): its input and its decoder's state are
    // given back, and it costs its decoded bytes alone from now on.
    void Decoded(Job &job, const PatchBlock &b)
    {
        inFlight -= job.cost - b.decodedSize;
        job.cost = b.decodedSize;
        if (job.data) {
            Give(job.data->in);
            GiveDecoder(job.data->decoder);
        }
        job.state = kDone;
    }
    // Room for `cost` more: spare buffers and decoders go first.
    bool Fits(size_t cost)
    {
        if (inFlight + spareBytes + cost > budget) {
            spare.clear();
            decoders.clear();
            spareBytes = 0;
        }
        return inFlight + cost <= budget;
    }

    // A pool that got no threads does each task as it is given: blocks are
    // then decoded when needed, not ahead.
    State(ByteSource &p, const PatchIndex &i, WorkerPool *w, size_t b)
        : patch(p), index(i), pool(w && w->Threads() > 0 ? w : nullptr), budget(b ? b : DecodeBudget(i))
    {
        std::fill(held, held + kStreamCount, npos);
        std::fill(needed, needed + kStreamCount, 0);
    }

    static constexpr size_t npos = ~size_t(0);

    // Reads the stored bytes (here: the patch is read from one thread only)
    // and hands the block to a worker. Called with the lock held.
    void Start(int s, size_t k, std::unique_lock<std::mutex> &lock)
    {
        const PatchBlock &b = index.blocks[s][k];
        Job &job = jobs[s][k];
        job.state = kRunning;
        job.cost = CostOf(b);
        inFlight += job.cost;
        int r = kPatchOk;
        try {
            live.push_back(Key(s, k));
            job.data.reset(new Buffers);
            Take(job.data->in, b.storedSize);
            Take(job.data->out, b.decodedSize);
            job.data->decoder = TakeDecoder(b);
        } catch (const std::bad_alloc &) {
            r = kPatchOutOfMemory;
        }
        lock.unlock();
        if (r == kPatchOk)
            r = patch.ReadAt(b.fileOffset, job.data->in.data(), job.data->in.size());
        if (r != kPatchOk || pool == nullptr) {
            if (r == kPatchOk)
                Decode(b, job);
            lock.lock();
            if (r != kPatchOk)
                job.result = static_cast<uint8_t>(r);
            Decoded(job, b);
            return;
        }
        // Unlocked: a pool that cannot queue it decodes it right here.
        std::shared_ptr<State> self = selfRef.lock();
        pool->Submit([self, s, k] { self->Work(s, k); });
        lock.lock();
    }

    void Work(int s, size_t k)
    {
        Job &job = jobs[s][k];
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped)
                return;
        }
        Decode(index.blocks[s][k], job);
        std::lock_guard<std::mutex> lock(mutex);
        Decoded(job, index.blocks[s][k]);
        done.notify_all();
    }

    // Frees a started block's buffers; it is idle again.
    void Drop(int s, size_t k)
    {
        Job &job = jobs[s][k];
        inFlight -= job.cost;
        job.cost = 0;
        if (job.data)
            Give(job.data->out);
        job.data.reset();
        job.state = kIdle;
        auto at = std::find(live.begin(), live.end(), Key(s, k));
        if (at != live.end())
            live.erase(at);
    }

    bool Current(const Waiting &w) const
    {
        const Job &job = jobs[StreamOf(w.key)][BlockOf(w.key)];
        return job.state == kIdle && BlockOf(w.key) >= needed[StreamOf(w.key)] && job.at == w.at;
    }

    void Queue(int s, size_t k)
    {
        // Passed over, they would pile up: a block expected anew or dropped
        // again and again.
        if (waiting.size() > 2 * wantedBlocks + 64) {
            waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [this](const Waiting &w) { return !Current(w); }),
                          waiting.end());
            std::make_heap(waiting.begin(), waiting.end(), std::greater<Waiting>());
        }
        waiting.push_back({jobs[s][k].at, Key(s, k)});
        std::push_heap(waiting.begin(), waiting.end(), std::greater<Waiting>());
    }

    // A block decoded ahead and not held, dropped for one needed before it,
    // to be started again in its turn.
    void DropAhead(int s, size_t k)
    {
        Drop(s, k);
        Queue(s, k);
    }

    // The block decoded ahead, not held, expected to be needed last; kNone
    // when there is none that is needed after `before`.
    uint32_t Furthest(float before) const
    {
        uint32_t found = kNone;
        float furthest = before;
        for (uint32_t key : live) {
            const Job &job = jobs[StreamOf(key)][BlockOf(key)];
            if (job.state == kDone && held[StreamOf(key)] != BlockOf(key) && key != acquiring && job.at > furthest) {
                furthest = job.at;
                found = key;
            }
        }
        return found;
    }

    // Starts blocks by when they are needed while they fit in the budget
    // (dropping none: a block decoded ahead is work done); never one its
    // stream has read past.
    void TopUp(std::unique_lock<std::mutex> &lock)
    {
        while (!waiting.empty()) {
            const Waiting first = waiting.front();
            const int s = StreamOf(first.key);
            const size_t k = BlockOf(first.key);
            if (Current(first) && inFlight > 0 && !Fits(CostOf(index.blocks[s][k])))
                return;
            std::pop_heap(waiting.begin(), waiting.end(), std::greater<Waiting>());
            waiting.pop_back();
            if (Current(first))
                Start(s, k, lock);
        }
    }

    void Release(int s)
    {
        if (held[s] == npos)
            return;
        needed[s] = held[s] + 1;
        Drop(s, held[s]);
        held[s] = npos;
    }

    // Frees blocks decoded ahead but not held, needed last first, until
    // `cost` fits: they are decoded again when needed.
    void MakeRoom(size_t cost)
    {
        Fits(cost);
        for (uint32_t key; inFlight > 0 && inFlight + cost > budget && (key = Furthest(-1)) != kNone;)
            DropAhead(StreamOf(key), BlockOf(key));
    }

    // The block of stream `s` after `k` is the one it will want next,
    // whatever the estimates say: it is started now, room made for it by
    // dropping blocks decoded ahead that are expected after it.
    void StartNext(int s, size_t k, std::unique_lock<std::mutex> &lock)
    {
        const size_t n = k + 1;
        if (n >= jobs[s].size() || !jobs[s][n].wanted || jobs[s][n].state != kIdle)
            return;
        const size_t cost = CostOf(index.blocks[s][n]);
        for (uint32_t key; !Fits(cost) && (key = Furthest(jobs[s][n].at)) != kNone;)
            DropAhead(StreamOf(key), BlockOf(key));
        if (Fits(cost))
            Start(s, n, lock);
    }

    // The decoder's word on when block `k` of `s` is first needed: the
    // first it gives for a block is the earliest, and stands for the
    // estimate.
    void Expect(int s, size_t k, float at)
    {
        Job &job = jobs[s][k];
        if (!job.wanted || k < needed[s] || (job.expected && job.at <= at))
            return;
        job.at = at;
        job.expected = true;
        if (job.state == kIdle)
            Queue(s, k);
    }

    int Acquire(int s, size_t k, const WaitTick &tick)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Release(s);
        needed[s] = std::max(needed[s], k);
        acquiring = Key(s, k);
        Job &job = jobs[s][k];
        if (job.state == kIdle) {
            MakeRoom(CostOf(index.blocks[s][k]));
            Start(s, k, lock);
        }
        TopUp(lock);
        while (job.state != kDone) {
            done.wait_for(lock, std::chrono::milliseconds(2));
            if (job.state == kDone)
                break;
            lock.unlock();
            bool go = tick();
            lock.lock();
            if (!go) {
                acquiring = kNone;
                return kPatchCancelled;
            }
        }
        held[s] = k;
        acquiring = kNone;
        if (pool)
            StartNext(s, k, lock);
        TopUp(lock);
        return job.result;
    }

    std::weak_ptr<State> selfRef;
};

StepStreams::StepStreams(ByteSource &patch, const PatchIndex &index, const std::vector<const PatchEntry *> &entries,
                         WorkerPool *pool, size_t budget)
    : m_state(std::make_shared<State>(patch, index, pool, budget))
{
    State &st = *m_state;
    st.selfRef = m_state;
    // Until the decoder says better, each block is expected where the first
    // entry that needs it would reach it, taking an entry's parts as spread
    // evenly over its output.
    for (int s = 0; s < kStreamCount; ++s)
        st.jobs[s].resize(index.blocks[s].size());
    st.outputAt.assign(index.entries.size(), -1);
    double out = 0;
    for (const PatchEntry *e : entries) {
        const size_t i = static_cast<size_t>(e - index.entries.data());
        if (i < st.outputAt.size())
            st.outputAt[i] = out;
        for (int s = 0; s < kStreamCount; ++s) {
            uint64_t from = e->partOffset[s], len = e->partLength[s];
            if (len == 0)
                continue;
            const std::vector<PatchBlock> &blocks = index.blocks[s];
            auto it = std::upper_bound(blocks.begin(), blocks.end(), from,
                                       [](uint64_t v, const PatchBlock &b) { return v < b.streamOffset; });
            for (size_t k = static_cast<size_t>(it - blocks.begin()) - 1;
                 k < blocks.size() && blocks[k].streamOffset < from + len; ++k) {
                Job &job = st.jobs[s][k];
                if (job.wanted)
                    continue;
                job.wanted = true;
                ++st.wantedBlocks;
                uint64_t start = std::max(from, blocks[k].streamOffset);
                job.at = static_cast<float>(out + static_cast<double>(e->newSize) * static_cast<double>(start - from) /
                                                      static_cast<double>(len));
                st.Queue(s, k);
            }
        }
        out += static_cast<double>(e->newSize) + 1;
    }
    std::unique_lock<std::mutex> lock(st.mutex);
    if (st.pool)
        st.TopUp(lock);
}

StepStreams::~StepStreams()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopped = true;
}

void StepStreams::Expect(const PatchEntry &entry, int s, uint64_t offset, uint64_t produced)
{
    State &st = *m_state;
    const std::vector<PatchBlock> &blocks = st.index.blocks[s];
    const size_t i = static_cast<size_t>(&entry - st.index.entries.data());
    if (i >= st.outputAt.size() || st.outputAt[i] < 0 || offset >= st.index.streamSize[s])
        return;
    auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                               [](uint64_t v, const PatchBlock &b) { return v < b.streamOffset; });
    std::lock_guard<std::mutex> lock(st.mutex);
    st.Expect(s, static_cast<size_t>(it - blocks.begin()) - 1, static_cast<float>(st.outputAt[i] + static_cast<double>(produced)));
}

int StepStreams::Get(int s, uint64_t offset, size_t want, const uint8_t *&data, size_t &got, const WaitTick &tick)
{
    State &st = *m_state;
    const std::vector<PatchBlock> &blocks = st.index.blocks[s];
    if (offset >= st.index.streamSize[s] || want == 0)
        return kPatchCorrupt;
    size_t k = st.held[s];
    if (k == State::npos || offset < blocks[k].streamOffset ||
        offset - blocks[k].streamOffset >= blocks[k].decodedSize) {
        auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                                   [](uint64_t v, const PatchBlock &b) { return v < b.streamOffset; });
        k = static_cast<size_t>(it - blocks.begin()) - 1;
        if (int r = st.Acquire(s, k, tick))
            return r;
    }
    size_t from = static_cast<size_t>(offset - blocks[k].streamOffset);
    data = st.jobs[s][k].data->out.data() + from;
    got = std::min(want, blocks[k].decodedSize - from);
    return kPatchOk;
}
