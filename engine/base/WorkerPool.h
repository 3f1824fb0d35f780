// Threads for the pure work of a step: decoding blocks, hashing. They never
// touch the file tree or report progress: only the thread that called the
// engine does. A task reports its own result; one that throws is kept from
// ending the process (ResultOf).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TaskResult.h"

class WorkerPool {
public:
    // Starts a thread running `run`, or throws std::system_error as
    // std::thread does when the system has none to give.
    using ThreadStarter = std::function<std::thread(std::function<void()> run)>;

    // Up to `threads` threads, as many as the system gives: with none, each
    // task runs at once on the thread that submits it. `start` null: std::thread.
    explicit WorkerPool(unsigned threads, const ThreadStarter &start = nullptr);
    // Tasks not yet started are dropped; running ones are waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Never throws once `task` is made: a task that cannot be queued runs at
    // once. The caller must hold no lock the task takes.
    void Submit(std::function<void()> task);
    // Ends the threads once every task given has run: a step whose work for
    // them is done lets go of their stacks. Tasks given later run at once,
    // as in a pool of no threads.
    void Finish();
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
// (or at once, on the caller's, without a pool or with one of no threads).
class SerialLane {
public:
    explicit SerialLane(WorkerPool *pool) : m_pool(pool && pool->Threads() > 0 ? pool : nullptr) {}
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
    // Whether the tasks run on the pool's threads, not at once.
    bool Parallel() const { return m_pool != nullptr; }
    // The first failure of a task that threw (kPatchOutOfMemory,
    // kPatchInternalError); the tasks after it still run.
    int Result();

private:
    void RunQueued();
    void Ran(int result);
    WorkerPool *m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    size_t m_pending = 0;
    bool m_running = false;
    int m_result = 0;
};
