// Runs job(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them; returns when all are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// As many threads as the machine has.
inline size_t MachineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

template <typename Job> void ParallelFor(size_t count, size_t threads, const Job &job)
{
    std::atomic<size_t> next{0};
    std::mutex failedMutex;
    std::exception_ptr failed;
    auto worker = [&] {
        try {
            for (size_t i; (i = next++) < count;)
                job(i);
        } catch (...) {
            // The first exception stops the handing out; it is thrown again
            // on the calling thread once every helper is done.
            next = count;
            std::lock_guard<std::mutex> lock(failedMutex);
            if (!failed)
                failed = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(std::min(threads, count));
        for (size_t t = 1; t < std::min(threads, count); ++t)
            helpers.emplace_back(worker);
    } catch (...) {
        // Fewer threads than asked for: those that started, and this one.
    }
    worker();
    for (std::thread &t : helpers)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
}

// ParallelFor on other threads while the calling one calls `wait` every few
// milliseconds: it keeps reporting while one long job (a flush of a large
// file) runs. Without another thread, ParallelFor on the calling one.
template <typename Job>
void ParallelForWaiting(size_t count, size_t threads, const Job &job, const std::function<void()> &wait)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr failed;
    std::thread runner;
    try {
        runner = std::thread([&] {
            try {
                ParallelFor(count, threads, job);
            } catch (...) {
                failed = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            changed.notify_all();
        });
    } catch (const std::system_error &) {
        ParallelFor(count, threads, job);
        return;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) {
            lock.unlock();
            wait();
            lock.lock();
        }
    } catch (...) {
        runner.join();
        throw;
    }
    runner.join();
    if (failed)
        std::rethrow_exception(failed);
}
