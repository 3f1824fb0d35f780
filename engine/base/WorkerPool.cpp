/*
 * Runs tasks on a set of threads that share one locked queue, and builds ordered lanes on top of
 * it. Submit queues a task and wakes a thread, whose Run loop takes it out and runs it unlocked. A
 * SerialLane keeps its own queue and has at most one RunQueued in the pool at a time, which gives
 * the order. A lane must be gone before its pool is: the pool's destructor drops queued tasks, and
 * a lane whose RunQueued was dropped would wait for ever.
 */
#include "WorkerPool.h"

#include <chrono>
#include <system_error>

namespace {

// Nothing it throws gets past here: tasks report their own failures.
void RunTask(const std::function<void()> &task)
{
    (void)ResultOf([&] {
        task();
        return 0;
    });
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads, const ThreadStarter &start)
{
    // A system short of threads leaves the pool those it gave.
    try {
        // Reserved first, so that push_back cannot fail while it holds a running thread, whose
        // destruction would end the process.
        m_threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.push_back(start ? start([this] { Run(); }) : std::thread([this] { Run(); }));
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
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

void WorkerPool::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    // An empty list is what makes Submit run later tasks on the caller's thread.
    m_threads.clear();
}

void WorkerPool::Submit(std::function<void()> task)
{
    if (!m_threads.empty()) {
        try {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_tasks.push_back(std::move(task));
            }
            m_wake.notify_one();
            return;
        } catch (const std::bad_alloc &) {
            // No room in the queue: the task, left as it was, runs here.
        }
    }
    RunTask(task);
}

unsigned WorkerPool::DefaultThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    // An unknown count (0) gives 2, 4 stays 4, and 16 is cut to 8.
    return n == 0 ? 2 : n > 8 ? 8 : n;
}

void WorkerPool::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            // Awake with nothing queued means m_stop is set. Testing the queue and not m_stop lets
            // Finish have the remaining tasks run first.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        RunTask(task);
    }
}

void SerialLane::Post(std::function<void()> task)
{
    if (m_pool == nullptr) {
        Ran(ResultOf([&] {
            task();
            return 0;
        }));
        return;
    }
    bool start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        ++m_pending;
        // Only the Post that finds the lane idle submits RunQueued; a task posted meanwhile is
        // picked up by the one already going.
        start = !m_running;
        m_running = true;
    }
    // Outside the lock: the pool may run it right here.
    if (start)
        m_pool->Submit([this] { RunQueued(); });
}

void SerialLane::RunQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_tasks.empty()) {
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        int r = ResultOf([&] {
            task();
            return 0;
        });
        lock.lock();
        if (m_result == 0)
            m_result = r;
        --m_pending;
        m_changed.notify_all();
    }
    // Set under the same lock that saw the queue empty, so a Post comes either before, and is run
    // by the loop, or after, and starts a new RunQueued.
    m_running = false;
    m_changed.notify_all();
}

void SerialLane::Ran(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_result == 0)
        m_result = result;
}

int SerialLane::Result()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

size_t SerialLane::Pending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

bool SerialLane::WaitUntil(size_t most, const std::function<bool()> &tick)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting for 0 also waits for m_running: RunQueued still uses the lane after the last task is
    // counted off, and the destructor relies on this.
    while (m_pending > most || (most == 0 && m_running)) {
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
        if (m_pending <= most && !(most == 0 && m_running))
            break;
        // Unlocked, so that tasks can be counted off during `tick` and it may call the lane's own
        // methods.
        lock.unlock();
        bool go = tick();
        lock.lock();
        if (!go)
            return false;
    }
    return true;
}
