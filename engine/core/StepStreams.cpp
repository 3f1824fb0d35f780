#include "StepStreams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "BlockCodec.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

enum class JobState { Idle, Running, Done };

struct Job {
    JobState state = JobState::Idle;
    int result = kPatchOk;
    size_t cost = 0;
    std::vector<uint8_t> in, out;
};

// What a block costs while it is decoded and held.
size_t CostOf(const PatchBlock &b)
{
    return b.storedSize + b.decodedSize + BlockWorkingMemory(b.codec, b.decodedSize);
}

// On a worker, an exception would end the process and leave the block
// waited for: it is the block's result instead.
void Decode(const PatchBlock &b, Job &job)
{
    job.result =
        ResultOf([&] { return DecodeBlock(b.codec, job.in.data(), job.in.size(), job.out.data(), job.out.size()); });
}

}  // namespace

struct StepStreams::State {
    ByteSource &patch;
    const PatchIndex &index;
    WorkerPool *pool;
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    std::vector<Job> jobs[kStreamCount];
    // The blocks to decode, in the order they are expected to be needed.
    std::vector<std::pair<int, size_t>> order;
    size_t next = 0;      // the first in `order` not yet started
    size_t inFlight = 0;  // cost of blocks started and not yet released
    size_t held[kStreamCount];  // the block each stream reads now, or npos
    // Buffers given back, used again: a step decodes thousands of blocks,
    // and fresh allocations of this size fragment the heap.
    std::vector<std::vector<uint8_t>> spare;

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
        if (buf.capacity() > 0 && inFlight + spareBytes + buf.capacity() <= kDecodeBudget) {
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
    // Room for `cost` more: spare buffers go first.
    bool Fits(size_t cost)
    {
        if (inFlight + spareBytes + cost > kDecodeBudget) {
            spare.clear();
            spareBytes = 0;
        }
        return inFlight + cost <= kDecodeBudget;
    }

    // A pool that got no threads does each task as it is given: blocks are
    // then decoded when needed, not ahead.
    State(ByteSource &p, const PatchIndex &i, WorkerPool *w)
        : patch(p), index(i), pool(w && w->Threads() > 0 ? w : nullptr)
    {
        std::fill(held, held + kStreamCount, npos);
    }

    static constexpr size_t npos = ~size_t(0);

    // Reads the stored bytes (here: the patch is read from one thread only)
    // and hands the block to a worker. Called with the lock held.
    int Start(int s, size_t k, std::unique_lock<std::mutex> &lock)
    {
        const PatchBlock &b = index.blocks[s][k];
        Job &job = jobs[s][k];
        job.state = JobState::Running;
        job.cost = CostOf(b);
        inFlight += job.cost;
        int r = kPatchOk;
        try {
            Take(job.in, b.storedSize);
            Take(job.out, b.decodedSize);
        } catch (const std::bad_alloc &) {
            r = kPatchOutOfMemory;
        }
        lock.unlock();
        if (r == kPatchOk && !patch.ReadAt(b.fileOffset, job.in.data(), job.in.size()))
            r = kPatchFileUnreadable;
        if (r != kPatchOk || pool == nullptr) {
            if (r == kPatchOk)
                Decode(b, job);
            lock.lock();
            job.result = r ? r : job.result;
            Give(job.in);
            job.state = JobState::Done;
            return kPatchOk;
        }
        // Unlocked: a pool that cannot queue it decodes it right here.
        std::shared_ptr<State> self = selfRef.lock();
        pool->Submit([self, s, k] { self->Work(s, k); });
        lock.lock();
        return kPatchOk;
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
        Give(job.in);
        job.state = JobState::Done;
        done.notify_all();
    }

    // Starts blocks in order while they fit in the budget.
    void TopUp(std::unique_lock<std::mutex> &lock)
    {
        while (next < order.size()) {
            auto [s, k] = order[next];
            if (jobs[s][k].state != JobState::Idle) {
                ++next;
                continue;
            }
            if (inFlight > 0 && !Fits(CostOf(index.blocks[s][k])))
                return;
            ++next;
            Start(s, k, lock);
        }
    }

    void Release(int s)
    {
        if (held[s] == npos)
            return;
        Job &job = jobs[s][held[s]];
        inFlight -= job.cost;
        job.cost = 0;
        Give(job.out);
        job.state = JobState::Idle;
        held[s] = npos;
    }

    // Frees blocks decoded ahead but not held, latest first, until `cost`
    // fits: they are decoded again when needed.
    void MakeRoom(size_t cost)
    {
        Fits(cost);
        for (size_t i = next; i-- > 0 && inFlight > 0 && inFlight + cost > kDecodeBudget;) {
            auto [s, k] = order[i];
            Job &job = jobs[s][k];
            if (job.state != JobState::Done || held[s] == k)
                continue;
            inFlight -= job.cost;
            job.cost = 0;
            Give(job.out);
            job.state = JobState::Idle;
            next = std::min(next, i);
        }
    }

    int Acquire(int s, size_t k, const WaitTick &tick)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Release(s);
        Job &job = jobs[s][k];
        if (job.state == JobState::Idle) {
            MakeRoom(CostOf(index.blocks[s][k]));
            Start(s, k, lock);
        }
        TopUp(lock);
        while (job.state != JobState::Done) {
            done.wait_for(lock, std::chrono::milliseconds(2));
            if (job.state == JobState::Done)
                break;
            lock.unlock();
            bool go = tick();
            lock.lock();
            if (!go)
                return kPatchCancelled;
        }
        held[s] = k;
        TopUp(lock);
        return job.result;
    }

    std::weak_ptr<State> selfRef;
};

StepStreams::StepStreams(ByteSource &patch, const PatchIndex &index, const std::vector<const PatchEntry *> &entries,
                         WorkerPool *pool)
    : m_state(std::make_shared<State>(patch, index, pool))
{
    State &st = *m_state;
    st.selfRef = m_state;
    // Each block is expected where the first entry that needs it would
    // reach it, taking an entry's parts as spread evenly over its output.
    struct Need {
        double at;
        int s;
        size_t k;
    };
    std::vector<Need> needs;
    std::vector<char> seen[kStreamCount];
    for (int s = 0; s < kStreamCount; ++s) {
        st.jobs[s].resize(index.blocks[s].size());
        seen[s].assign(index.blocks[s].size(), 0);
    }
    double out = 0;
    for (const PatchEntry *e : entries) {
        for (int s = 0; s < kStreamCount; ++s) {
            uint64_t from = e->partOffset[s], len = e->partLength[s];
            if (len == 0)
                continue;
            const std::vector<PatchBlock> &blocks = index.blocks[s];
            auto it = std::upper_bound(blocks.begin(), blocks.end(), from,
                                       [](uint64_t v, const PatchBlock &b) { return v < b.streamOffset; });
            for (size_t k = static_cast<size_t>(it - blocks.begin()) - 1;
                 k < blocks.size() && blocks[k].streamOffset < from + len; ++k) {
                if (seen[s][k])
                    continue;
                seen[s][k] = 1;
                uint64_t start = std::max(from, blocks[k].streamOffset);
                needs.push_back({out + static_cast<double>(e->newSize) * static_cast<double>(start - from) /
                                           static_cast<double>(len),
                                 s, k});
            }
        }
        out += static_cast<double>(e->newSize) + 1;
    }
    std::stable_sort(needs.begin(), needs.end(), [](const Need &a, const Need &b) { return a.at < b.at; });
    for (const Need &n : needs)
        st.order.emplace_back(n.s, n.k);
    std::unique_lock<std::mutex> lock(st.mutex);
    if (st.pool)
        st.TopUp(lock);
}

StepStreams::~StepStreams()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopped = true;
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
    data = st.jobs[s][k].out.data() + from;
    got = std::min(want, blocks[k].decodedSize - from);
    return kPatchOk;
}
