// Runs job(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them; returns when all are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// As many threads as the machine has.
inline size_t MachineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

template <typename Job> void ParallelFor(size_t count, size_t threads, const Job &job)
{
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;)
            job(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(threads, count); ++t)
        helpers.emplace_back(worker);
    worker();
    for (std::thread &t : helpers)
        t.join();
}
