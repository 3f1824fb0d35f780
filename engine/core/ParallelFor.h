// Runs job(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them; returns when all are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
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
