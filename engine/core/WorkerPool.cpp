/*
 * Runs queued tasks on a fixed set of threads, and on top of them lanes whose tasks keep their
 * order. Submit wakes one thread, whose Run loop takes the oldest task and runs it outside the
 * lock. A lane keeps its own queue and has at most one RunQueued in the pool. It must be gone
 * before its pool: a RunQueued dropped there would leave Drain waiting.
 */
#include "WorkerPool.h"

#include <chrono>

WorkerPool::WorkerPool(unsigned threads)
{
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_tasks.clear();
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void WorkerPool::Submit(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

unsigned WorkerPool::DefaultThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    // The count is 0 where it cannot be told, hence 2; 16 gives 8.
    return n == 0 ? 2 : n > 8 ? 8 : n;
}

void WorkerPool::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void SerialLane::Post(std::function<void()> task)
{
    if (m_pool == nullptr) {
        task();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    ++m_pending;
    if (!m_running) {
        // Stays set until RunQueued finds the queue empty under the same lock, so two threads
        // never run one lane.
        m_running = true;
        m_pool->Submit([this] { RunQueued(); });
    }
}

void SerialLane::RunQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_tasks.empty()) {
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Post can add tasks meanwhile; m_pending falls only after the task has run.
        lock.unlock();
        task();
        lock.lock();
        --m_pending;
        m_changed.notify_all();
    }
    m_running = false;
    m_changed.notify_all();
}

size_t SerialLane::Pending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

bool SerialLane::WaitUntil(size_t most, const std::function<bool()> &tick)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // For 0, m_running must clear too: RunQueued still uses the lane after the last count falls.
    while (m_pending > most || (most == 0 && m_running)) {
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
        if (m_pending <= most && !(most == 0 && m_running))
            break;
        lock.unlock();
        bool go = tick();
        lock.lock();
        if (!go)
            return false;
    }
    return true;
}
