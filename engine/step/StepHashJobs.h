// The hashes of the old files a step waits for, taken on the worker pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Sha256.h"
#include "StepActions.h"
#include "WorkerPool.h"
#include "patch_result.h"

// SHA-256 of a whole file on a worker thread, read in large pieces. The file
// is opened by the step's thread (every call on the tree is made there).
struct HashJob {
    std::unique_ptr<InputFile> file;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    int result = kPatchOk;
    Digest digest{};

    void Run();
};

// The hashes a step waits for, checked in the order of the entries.
class Hashes {
public:
    explicit Hashes(WorkerPool *pool) : m_pool(pool), m_signal(std::make_shared<Signal>()) {}
    ~Hashes() { Abandon(); }
    Hashes(const Hashes &) = delete;
    Hashes &operator=(const Hashes &) = delete;

    // `file`: the file already open, or null to open it here.
    int Start(StepContext &ctx, const std::string &path, std::unique_ptr<InputFile> file,
              std::shared_ptr<HashJob> &job);
    // Waits for `job`, reporting progress meanwhile; then the file is closed.
    int Wait(StepContext &ctx, const std::string &path, HashJob &job);
    // Stops the hashing still going on, and waits for it to let go of its files.
    void Abandon();

private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable wake;
    };
    WorkerPool *m_pool;
    std::shared_ptr<Signal> m_signal;
    std::vector<std::shared_ptr<HashJob>> m_jobs;
};
