// Threads for the pure work of a step: decoding blocks, hashing. They never
// touch the file tree or report progress: only the thread that called the
// engine does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Tasks not yet started are dropped; running ones are waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void Submit(std::function<void()> task);
    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

    // As many as the machine has, within what the step's memory allows.
    static unsigned DefaultThreads();

private:
    void Run();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Tasks run one after the other, in the order given, on the pool's threads
// (or at once, on the caller's, without a pool).
class SerialLane {
public:
    explicit SerialLane(WorkerPool *pool) : m_pool(pool) {}
    // Waits for what was queued.
    ~SerialLane() { Drain(); }
    SerialLane(const SerialLane &) = delete;
    SerialLane &operator=(const SerialLane &) = delete;

    void Post(std::function<void()> task);
    // Tasks queued or running.
    size_t Pending();
    // Waits until Pending() falls to `most`, calling `tick` every few ms;
    // false when `tick` answered false.
    bool WaitUntil(size_t most, const std::function<bool()> &tick);
    void Drain() { WaitUntil(0, [] { return true; }); }

private:
    void RunQueued();
    WorkerPool *m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    size_t m_pending = 0;
    bool m_running = false;
};
