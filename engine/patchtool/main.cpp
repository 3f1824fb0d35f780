// patchtool: builds, applies, inspects and recovers patch files.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Apply.h"
#include "Build.h"
#include "FileSource.h"
#include "PatchFormat.h"
#include "FolderStatus.h"
#include "Run.h"
#include "SealCommands.h"
#include "patch_result.h"

#if defined(_WIN32)
#include <io.h>
// The Windows C runtime has these POSIX functions under underscored names; Build calls them by the
// plain ones.
#define isatty _isatty
#define fileno _fileno
#else
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

// glibc serves blocks of the applier's size from per-thread heaps that keep
// what was freed, and raises its threshold for fresh mappings as it goes: a
// fixed threshold gives large buffers back to the system when freed, so the
// process holds what the engine holds.
void ReturnLargeBuffers()
{
#if defined(__GLIBC__)
    // 256 << 10 is 262144 bytes; setting the threshold at all is what stops glibc from adjusting
    // it.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

// main prints the seal commands' usage straight after this text, so it must end with a newline.
const char kUsage[] =
    "usage: patchtool build OLD_DIR NEW_DIR PATCH [--no-code]\n"
    "                                               write a patch that brings OLD_DIR to NEW_DIR;\n"
    "                                               --no-code: no code deltas (format 4)\n"
    "       patchtool apply PATCH DIR [--backup]    apply PATCH to DIR, all or nothing\n"
    "       patchtool run DIR [--backup] [--end commit|undo|open] PATCH...\n"
    "                                               apply the PATCHes to DIR as one update: when one\n"
    "                                               fails, every file is put back as it was; --end\n"
    "                                               says what follows the last (default commit;\n"
    "                                               open leaves the update open, as a crash would)\n"
    "       patchtool recover DIR                   roll back an interrupted apply or update in DIR\n"
    "       patchtool status DIR                    show the engine's journals and kept files in DIR,\n"
    "                                               and whether each is acted on; changes nothing\n"
    "       patchtool info PATCH                    list what PATCH changes\n";

// Gives exit status 1 for a failure told in words, where FailStep gives the PatchResult itself.
// RunPatches uses it for the message alone and drops the 1.
int Fail(const std::string &reason)
{
    std::fprintf(stderr, "patchtool: %s\n", reason.c_str());
    return 1;
}

// The patch is built whole in memory before `out` is opened, so a build that fails leaves a file
// already at that name as it was.
int Build(const std::string &oldDir, const std::string &newDir, const std::string &out, bool codeDeltas)
{
    // The bar redraws one line with carriage returns, which would only clutter a log or a pipe.
    bool tty = isatty(fileno(stderr)) != 0;
    BuildProgress bar = [tty](size_t done, size_t total, const std::string &path) {
        if (!tty)
            return;
        // With 5 of 20 done this gives 5 * 30 / 20 = 7 marks and 25%. A total of 0 counts as a
        // full bar, which also avoids dividing by zero.
        int width = 30, filled = total ? static_cast<int>(done * width / total) : width;
        // The path is padded or cut to 40 characters, so a short one covers what a longer one left
        // on the line.
        std::fprintf(stderr, "\r[%-*s] %3d%% %-40.40s", width, std::string(filled, '#').c_str(),
                     total ? static_cast<int>(done * 100 / total) : 100, path.c_str());
        if (done == total)
            std::fprintf(stderr, "\n");
    };
    std::vector<uint8_t> patch;
    BuildStats stats;
    std::string error;
    if (!BuildPatchFromDirectories(oldDir, newDir, patch, stats, error, bar, WriteOptions(), codeDeltas))
        return Fail(error);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));
    if (!f.good())
        return Fail("cannot write " + out);
    std::printf("%s: %zu bytes; %zu added, %zu replaced, %zu deleted, %zu unchanged; %zu from other old files (%zu "
                "of them unchanged); %zu code deltas\n",
                out.c_str(), patch.size(), stats.added, stats.replaced, stats.deleted, stats.unchanged, stats.fromOthers,
                stats.sources, stats.codeDeltas);
    return 0;
}

// Whatever OpenNativeFile returns on failure becomes kPatchFileUnreadable. `source` is set only on
// success and then owns the open file.
int Open(const std::string &path, std::unique_ptr<ByteSource> &source)
{
    std::unique_ptr<InputFile> file;
    if (OpenNativeFile(path, file) != kPatchOk)
        return kPatchFileUnreadable;
    source.reset(new FileSource(std::move(file)));
    return kPatchOk;
}

// One line: the result, then the file and the reason where there is one.
int FailStep(int result, const StepFailure &failure)
{
    std::string line = std::string(PatchResultText(result)) + " (result " + std::to_string(result) + ")";
    if (!failure.path.empty())
        line += ": " + failure.path;
    // A cause equal to the result would print the same text twice; 0 means that none was recorded.
    if (failure.cause != 0 && failure.cause != result)
        line += std::string(": ") + PatchResultText(failure.cause);
    if (!failure.detail.empty())
        line += ": " + failure.detail;
    std::fprintf(stderr, "patchtool: %s\n", line.c_str());
    return result;
}

// The directory, taken for this process alone while it works.
int OpenLocked(const std::string &dir, std::unique_ptr<FileTree> &tree)
{
    // `tree` is already set when Lock fails, so callers must go by the result and not by the
    // pointer.
    if (int r = OpenNativeTree(dir, tree))
        return r;
    return tree->Lock();
}

void PrintReport(const RunReport &report)
{
    for (const auto &[word, path] : report.lines)
        std::printf("%s %s\n", word.c_str(), path.c_str());
}

// The patch is opened before the directory is locked, so an unreadable patch ends with status 1
// and the directory untouched.
int Apply(const std::string &patchPath, const std::string &dir, bool backup)
{
    std::unique_ptr<ByteSource> patch;
    if (int r = Open(patchPath, patch))
        return Fail(patchPath + ": " + PatchResultText(r));
    std::unique_ptr<FileTree> tree;
    if (int r = OpenLocked(dir, tree))
        return FailStep(r, StepFailure());
    ApplyOptions options;
    options.backup = backup;
    StepFailure failure;
    int r = ApplyPatch(*tree, *patch, options, [](int, const void *) { return true; }, &failure);
    // kPatchCleanupPending ends in FailStep too, although the files are in their new state by
    // then: a status other than 0 does not prove that DIR is unchanged.
    return r == kPatchOk ? 0 : FailStep(r, failure);
}

// One `run` goes through BeginRun, each ApplyPatch and then CommitRun or UndoRun, all under the
// same lock. The first patch that fails stops the loop, and the ending then undoes the patches
// before it.
int RunPatches(const std::string &dir, bool backup, const std::string &end, const std::vector<std::string> &patches)
{
    std::unique_ptr<FileTree> tree;
    if (int r = OpenLocked(dir, tree))
        return FailStep(r, StepFailure());
    RunJournal run;
    RunReport report;
    StepFailure failure;
    if (int r = BeginRun(*tree, run, report, &failure))
        return FailStep(r, failure);
    // These lines tell what BeginRun put back from an earlier update, before this one changes
    // anything.
    PrintReport(report);
    // Holds the exit status of the first failure, and also decides the ending: anything but
    // kPatchOk rules out both commit and open.
    int failed = kPatchOk;
    for (const std::string &path : patches) {
        std::unique_ptr<ByteSource> patch;
        // Patches are opened one at a time. When the third cannot be read, the first two are
        // already applied and are undone below.
        if (int r = Open(path, patch)) {
            failed = r;
            Fail(path + ": " + PatchResultText(r));
            break;
        }
        ApplyOptions options;
        options.backup = backup;
        // With `run` set, ApplyPatch leaves the open run alone. Without it, the call for the
        // second patch would first undo the first.
        options.run = &run;
        failure = StepFailure();
        int r = ApplyPatch(*tree, *patch, options, [](int, const void *) { return true; }, &failure);
        // Even kPatchCleanupPending, where the step itself holds, counts as a failure here and
        // leads to the undo.
        if (r != kPatchOk) {
            failed = FailStep(r, failure);
            break;
        }
    }
    // The journal stays in DIR with its record open, so the next apply, run or recover puts the
    // update back. After a failed patch "open" has no effect and the undo follows.
    if (failed == kPatchOk && end == "open")
        return 0;
    report = RunReport();
    failure = StepFailure();
    bool commit = failed == kPatchOk && end == "commit";
    // Reached with `commit` false both when a patch failed and when "undo" was asked for after all
    // of them succeeded.
    int r = commit ? CommitRun(*tree, run, report, &failure) : UndoRun(*tree, run, report, &failure);
    // Not committed: the update is put back instead.
    if (commit && r != kPatchOk && r != kPatchCleanupPending) {
        failed = FailStep(r, failure);
        report = RunReport();
        failure = StepFailure();
        r = UndoRun(*tree, run, report, &failure);
    }
    PrintReport(report);
    // A failure of the ending itself takes over the exit status. Otherwise the first failure is
    // returned, so a run that was put back completely still does not exit with 0.
    if (r != kPatchOk)
        return FailStep(r, failure);
    return failed;
}

int Recover(const std::string &dir)
{
    std::unique_ptr<FileTree> tree;
    if (int r = OpenLocked(dir, tree))
        return FailStep(r, StepFailure());
    StepFailure failure;
    RunReport report;
    int r = RecoverDirectory(*tree, &failure, &report);
    // Printed whatever the result, since an undo carries on past a file it cannot put back and
    // reports it as unfinished beside the restored ones.
    PrintReport(report);
    return r == kPatchOk ? 0 : FailStep(r, failure);
}

int Status(const std::string &dir)
{
    std::unique_ptr<FileTree> tree;
    if (int r = OpenLocked(dir, tree))
        return FailStep(r, StepFailure());
    StepFailure failure;
    StepContext ctx{*tree, nullptr, nullptr, &failure};
    std::vector<std::string> lines;
    int r = DescribeFolder(ctx, lines);
    // The lines gathered before a failure are shown as well.
    for (const std::string &l : lines)
        std::printf("%s\n", l.c_str());
    return r == kPatchOk ? 0 : FailStep(r, failure);
}

int Info(const std::string &patchPath)
{
    std::unique_ptr<ByteSource> patch;
    if (int r = Open(patchPath, patch))
        return Fail(patchPath + ": " + PatchResultText(r));
    PatchIndex index;
    if (int r = ReadPatchIndex(*patch, index))
        return Fail(patchPath + ": " + PatchResultText(r));
    std::printf("format version %u, %zu entries\n", index.version, index.entries.size());
    const char *streamNames[kStreamCount] = {"commands", "differences", "literals", "whole files"};
    // In the order of the codec numbers: `codec` picks the slot in `count` and the same slot here
    // names it, so another codec needs both arrays extended.
    const char *codecNames[] = {"stored", "LZMA2", "zstd"};
    for (int s = 0; s < kStreamCount; ++s) {
        unsigned long long stored = 0, count[3] = {};
        for (const PatchBlock &b : index.blocks[s]) {
            stored += b.storedSize;
            ++count[b.codec];
        }
        std::printf("%-12s %10llu bytes in %zu blocks (%llu %s, %llu %s, %llu %s), %llu stored\n", streamNames[s],
                    static_cast<unsigned long long>(index.streamSize[s]), index.blocks[s].size(), count[0],
                    codecNames[0], count[1], codecNames[1], count[2], codecNames[2], stored);
    }
    // Each entry's coding, and for a delta the file whose old version it reads.
    for (const PatchEntry &e : index.entries) {
        // Indexed by `op`, whose named values start at 1, hence the empty slot 0.
        const char *ops[] = {"", "add", "replace", "delete", "source"};
        std::string coding = e.encoding == kEncFull   ? "full"
                             : e.encoding == kEncNone ? "-"
                             : e.encoding == kEncCode ? "code delta from "
                                                      : "delta from ";
        // `base` is read for deltas only. Comparing addresses tells whether it is this entry's own
        // index, that is, a delta against the file's own old version.
        if (IsDelta(e.encoding))
            coding += &index.entries[e.base] == &e ? std::string("itself") : index.entries[e.base].path;
        const uint64_t parts = e.partLength[0] + e.partLength[1] + e.partLength[2] + e.partLength[3];
        std::printf("%-7s %10llu -> %10llu  %8llu  %s  (%s)\n", ops[e.op], static_cast<unsigned long long>(e.oldSize),
                    static_cast<unsigned long long>(e.newSize), static_cast<unsigned long long>(parts), e.path.c_str(),
                    coding.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ReturnLargeBuffers();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Fail("no command; see patchtool --help");
    // Declared outside the try block because the last line still needs it.
    const std::string &cmd = args[0];
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            std::fputs(kUsage, stdout);
            std::fputs(kSealUsage, stdout);
            std::fputs("       patchtool --help\n", stdout);
            return 0;
        }
        // Options have fixed places here, so the count alone tells whether --no-code was given: 4
        // arguments mean code deltas are on. A wrong count falls through to the last line of main.
        if (cmd == "build" && (args.size() == 4 || (args.size() == 5 && args[4] == "--no-code")))
            return Build(args[1], args[2], args[3], args.size() == 4);
        if (cmd == "apply" && (args.size() == 3 || (args.size() == 4 && args[3] == "--backup")))
            return Apply(args[1], args[2], args.size() == 4);
        if (cmd == "run" && args.size() >= 3) {
            bool backup = false;
            std::string end = "commit";
            // For "run DIR --backup --end undo a b", `at` goes from 2 to 3, skips the value at 4
            // and stops at 5, so the patches are a and b. Options after the first patch are taken
            // as patch names.
            size_t at = 2;
            for (; at < args.size(); ++at) {
                if (args[at] == "--backup")
                    backup = true;
                else if (args[at] == "--end" && at + 1 < args.size())
                    end = args[++at];
                else
                    break;
            }
            // No patch left, or an unknown word after --end, falls through to the message about
            // bad arguments before DIR is opened.
            if (at < args.size() && (end == "commit" || end == "undo" || end == "open"))
                return RunPatches(args[1], backup, end, std::vector<std::string>(args.begin() + at, args.end()));
        }
        if (cmd == "recover" && args.size() == 2)
            return Recover(args[1]);
        if (cmd == "status" && args.size() == 2)
            return Status(args[1]);
        if (cmd == "info" && args.size() == 2)
            return Info(args[1]);
        int status = 0;
        if (RunSealCommand(args, status))
            return status;
    } catch (const std::bad_alloc &) {
        Fail(PatchResultText(kPatchOutOfMemory));
        return kPatchOutOfMemory;
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return Fail("bad arguments for '" + cmd + "'; see patchtool --help");
}
