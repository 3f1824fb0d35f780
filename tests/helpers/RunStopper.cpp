// run_stopper: a run of an update that dies for real before it ends.
//
//   run_stopper run DIR STOP commit|undo [--backup] PATCH...
//       the PATCHes applied to DIR as one run through the engine core, then
//       committed or undone; the process dies at once (SIGKILL, or
//       TerminateProcess on Windows) before its STOP-th changing operation on
//       the tree (0-based; -1 never).
//   run_stopper recover DIR STOP
//       RecoverDirectory on DIR, dying the same way.
//   run_stopper dll DIR commit|undo [--backup] [--die-after MICROSECONDS] PATCH...
//       (Windows) the same run through PATCHW32.dll beside this program:
//       ordinal 3 begin, ordinal 1 per patch, ordinal 3 commit or undo; with
//       --die-after it terminates itself that long after "ready".
//
// Prints "ready" before it starts. When it lives, it prints
// "operations N result R" (dll: "elapsed MICROSECONDS result R") and the
// engine's report of the run's end, and exits with R.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Apply.h"
#include "FileSource.h"
#include "Run.h"
#include "patch_result.h"

#if defined(_WIN32)
#include <windows.h>

#include "EngineExports.h"
#else
#include <csignal>
#endif

namespace {

[[noreturn]] void Die()
{
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    std::abort();
}

// Passes everything to the real tree and dies before the chosen changing
// operation; looks (Stat, OpenRead) and the lock are not counted.
class StoppingTree : public FileTree {
public:
    StoppingTree(FileTree &real, long stopAt) : m_real(real), m_stopAt(stopAt) {}
    long Operations() const { return m_ops; }

    void Count()
    {
        if (m_ops++ == m_stopAt)
            Die();
    }

    int Stat(const std::string &path, FileInfo &info) override { return m_real.Stat(path, info); }
    int Spelling(const std::string &path, std::string &onDisk) override { return m_real.Spelling(path, onDisk); }
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        return m_real.OpenRead(path, file);
    }
    int CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file) override;
    int Rename(const std::string &from, const std::string &to) override
    {
        Count();
        return m_real.Rename(from, to);
    }
    int Remove(const std::string &path) override
    {
        Count();
        return m_real.Remove(path);
    }
    int RemoveDir(const std::string &path) override
    {
        Count();
        return m_real.RemoveDir(path);
    }
    int MakeDirectory(const std::string &path) override
    {
        Count();
        return m_real.MakeDirectory(path);
    }
    int SetReadOnly(const std::string &path, bool readOnly) override
    {
        Count();
        return m_real.SetReadOnly(path, readOnly);
    }
    int SyncDirectory(const std::string &path) override
    {
        Count();
        return m_real.SyncDirectory(path);
    }
    // One file at a time, so that the death can fall between any two.
    int FlushFiles(const std::vector<std::string> &paths, std::string &failed) override
    {
        for (const std::string &p : paths) {
            Count();
            if (int r = m_real.FlushFiles({p}, failed))
                return r;
        }
        failed.clear();
        return kPatchOk;
    }
    int Lock() override { return m_real.Lock(); }
    int Identity(std::string &id) override { return m_real.Identity(id); }

private:
    FileTree &m_real;
    long m_stopAt;
    std::atomic<long> m_ops{0};
};

class StoppingOutput : public OutputFile {
public:
    StoppingOutput(std::unique_ptr<OutputFile> real, StoppingTree &tree) : m_real(std::move(real)), m_tree(tree) {}
    int Write(const void *data, size_t size) override
    {
        m_tree.Count();
        return m_real->Write(data, size);
    }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override { return m_real->ReadAt(offset, buffer, size); }
    int Commit() override
    {
        m_tree.Count();
        return m_real->Commit();
    }
    int Close() override
    {
        m_tree.Count();
        return m_real->Close();
    }

private:
    std::unique_ptr<OutputFile> m_real;
    StoppingTree &m_tree;
};

int StoppingTree::CreateNew(const std::string &path, std::unique_ptr<OutputFile> &file)
{
    Count();
    std::unique_ptr<OutputFile> real;
    int r = m_real.CreateNew(path, real);
    if (r == kPatchOk)
        file.reset(new StoppingOutput(std::move(real), *this));
    return r;
}

void PrintReport(const RunReport &report)
{
    for (const auto &[word, path] : report.lines)
        std::printf("%s %s\n", word.c_str(), path.c_str());
}

int Usage()
{
    std::fprintf(stderr, "usage: run_stopper run DIR STOP commit|undo [--backup] PATCH...\n"
                         "       run_stopper recover DIR STOP\n"
                         "       run_stopper dll DIR commit|undo [--backup] [--die-after US] PATCH...\n");
    return 2;
}

void Ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

int Open(const std::string &dir, std::unique_ptr<FileTree> &tree)
{
    if (int r = OpenNativeTree(dir, tree))
        return r;
    return tree->Lock();
}

int CoreRun(const std::string &dir, long stopAt, bool commit, bool backup, const std::vector<std::string> &patches)
{
    std::unique_ptr<FileTree> real;
    if (int r = Open(dir, real))
        return r;
    StoppingTree tree(*real, stopAt);
    Ready();
    RunJournal run;
    RunReport report;
    StepFailure failure;
    int result = BeginRun(tree, run, report, &failure);
    const bool begun = result == kPatchOk;
    for (size_t i = 0; result == kPatchOk && i < patches.size(); ++i) {
        std::unique_ptr<InputFile> file;
        if (OpenNativeFile(patches[i], file) != kPatchOk) {
            result = kPatchFileUnreadable;
            break;
        }
        FileSource patch(std::move(file));
        ApplyOptions options;
        options.backup = backup;
        options.run = &run;
        result = ApplyPatch(tree, patch, options, [](int, const void *) { return true; }, &failure);
    }
    report = RunReport();
    // A run that was begun ends, whatever its steps did.
    if (begun) {
        int end = result == kPatchOk && commit ? CommitRun(tree, run, report, &failure)
                                               : UndoRun(tree, run, report, &failure);
        if (result == kPatchOk)
            result = end;
    }
    std::printf("operations %ld result %d\n", tree.Operations(), result);
    PrintReport(report);
    if (result != kPatchOk)
        std::printf("failure %d %s %s\n", failure.cause, failure.path.c_str(), failure.detail.c_str());
    return result;
}

int CoreRecover(const std::string &dir, long stopAt)
{
    std::unique_ptr<FileTree> real;
    if (int r = Open(dir, real))
        return r;
    StoppingTree tree(*real, stopAt);
    Ready();
    RunReport report;
    StepFailure failure;
    int result = RecoverDirectory(tree, &failure, &report);
    std::printf("operations %ld result %d\n", tree.Operations(), result);
    PrintReport(report);
    return result;
}

#if defined(_WIN32)
int DllRun(const std::string &dir, bool commit, bool backup, long long dieAfterUs,
           const std::vector<std::string> &patches)
{
    const std::wstring dll = EngineBesideProgram();
    if (dll.empty())
        return 2;
    EngineExports engine;
    if (!LoadEngine(dll, engine) || engine.entry == nullptr || engine.lastFailure == nullptr ||
        engine.run == nullptr || engine.runReport == nullptr)
        return 3;
    Ready();
    const auto start = std::chrono::steady_clock::now();
    if (dieAfterUs >= 0) {
        // Spins rather than sleeps: the moment matters more than the CPU.
        std::thread([start, dieAfterUs] {
            while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(dieAfterUs)) {
            }
            Die();
        }).detach();
    }
    int result = engine.run(dir.c_str(), kPatchRunBegin);
    bool begun = result == kPatchOk;
    for (size_t i = 0; result == kPatchOk && i < patches.size(); ++i) {
        std::string line = "\"" + patches[i] + "\" \"" + dir + "\" " + (backup ? "/b" : "/nob");
        result = engine.entry(line.c_str(), nullptr, 1);
    }
    char failed[1024] = "";
    int cause = result == kPatchOk ? 0 : engine.lastFailure(failed, sizeof failed);
    if (begun) {
        int end = engine.run(dir.c_str(), result == kPatchOk && commit ? kPatchRunCommit : kPatchRunUndo);
        if (result == kPatchOk) {
            result = end;
            cause = engine.lastFailure(failed, sizeof failed);
        }
    }
    long long elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("elapsed %lld result %d\n", elapsed, result);
    std::vector<char> text(static_cast<size_t>(engine.runReport(nullptr, 0)) + 1);
    engine.runReport(text.data(), static_cast<int>(text.size()));
    std::fputs(text.data(), stdout);
    if (result != kPatchOk)
        std::printf("failure %d %s\n", cause, failed);
    std::fflush(stdout);
    return result;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "recover")
        return CoreRecover(args[1], std::atol(args[2].c_str()));
    bool core = !args.empty() && args[0] == "run";
    bool dll = !args.empty() && args[0] == "dll";
    size_t at = core ? 4 : 3;
    if ((!core && !dll) || args.size() <= at)
        return Usage();
    const std::string &end = args[at - 1];
    if (end != "commit" && end != "undo")
        return Usage();
    bool backup = false;
    long long dieAfter = -1;
    for (; at < args.size(); ++at) {
        if (args[at] == "--backup")
            backup = true;
        else if (dll && args[at] == "--die-after" && at + 1 < args.size())
            dieAfter = std::atoll(args[++at].c_str());
        else
            break;
    }
    std::vector<std::string> patches(args.begin() + static_cast<long>(at), args.end());
    if (patches.empty())
        return Usage();
    if (core)
        return CoreRun(args[1], std::atol(args[2].c_str()), end == "commit", backup, patches);
#if defined(_WIN32)
    return DllRun(args[1], end == "commit", backup, dieAfter, patches);
#else
    (void)dieAfter;
    return Usage();
#endif
}
