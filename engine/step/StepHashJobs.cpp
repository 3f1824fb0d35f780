/*
 * Hashes files on the pool, or inside Start when there is none. Start lists each job, Wait
 * collects one result while polling for cancellation, and Abandon stops whatever is left.
 */
#include "StepHashJobs.h"

#include <chrono>
#include <functional>
#include <thread>

#include "FileHash.h"
#include "Progress.h"

void HashJob::Run()
{
    result = HashWholeFile(*file, digest, &stop);
    // Set last: Wait reads `result` and `digest` only after seeing this flag.
    done = true;
}

int Hashes::Start(StepContext &ctx, const std::string &path, std::unique_ptr<InputFile> file,
                  std::shared_ptr<HashJob> &job)
{
    job = std::make_shared<HashJob>();
    job->file = std::move(file);
    if (!job->file)
        if (int r = ctx.tree.OpenRead(path, job->file))
            return ctx.Fail(r, path);
    if (!m_pool) {
        job->Run();
        m_jobs.push_back(job);
        return kPatchOk;
    }
    // Made before the job is listed: a job listed is one that runs, and
    // Abandon waits for it.
    std::function<void()> task = [job, signal = m_signal] {
        // The task shares ownership of the job and the signal, so neither can go while it runs.
        job->Run();
        std::lock_guard<std::mutex> lock(signal->mutex);
        signal->wake.notify_all();
    };
    m_jobs.push_back(job);
    m_pool->Submit(std::move(task));
    return kPatchOk;
}

int Hashes::Wait(StepContext &ctx, const std::string &path, HashJob &job)
{
    while (!job.done) {
        std::unique_lock<std::mutex> lock(m_signal->mutex);
        // The timeout lets Poll run during a long hash, so cancelling need not wait for its end.
        m_signal->wake.wait_for(lock, std::chrono::milliseconds(10), [&job] { return job.done.load(); });
        lock.unlock();
        if (!job.done && !ctx.progress->Poll())
            return ctx.Fail(kPatchCancelled, path);
    }
    if (job.result)
        return ctx.Fail(job.result, path);
    if (!ctx.progress->Advance(job.file->Size()))
        return ctx.Fail(kPatchCancelled, path);
    // Only now, since Advance above still needs the file's size.
    job.file.reset();
    return kPatchOk;
}

void Hashes::Abandon()
{
    // All are told to stop before the first wait, so they wind down together.
    for (auto &j : m_jobs)
        j->stop = true;
    for (auto &j : m_jobs)
        while (m_pool && !j->done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_jobs.clear();
}
