// PATCHW32.dll: the engine entry, export ordinal 1, the hash its next call
// is to find (ordinal 5), what its last call changed (ordinal 6), and the run
// of an update (ordinals 3 and 4). A thin
// shell: it parses the command line, opens the patch file and the
// directory, and hands them to the engine core.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Apply.h"
#include "CallerText.h"
#include "CommandLine.h"
#include "FileSource.h"
#include "Run.h"
#include "patch_result.h"
#include "patchw32.h"

namespace {

std::string Convert(const std::string &text, UINT from, UINT to)
{
    int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

// Why the last call on this thread failed, for export ordinal 2.
thread_local StepFailure t_lastFailure;
// How many files the last call on this thread changed, for export ordinal 6;
// -1 when it did not hold.
thread_local int t_lastChanged = -1;
// What the last run call on this thread did, for export ordinal 4.
thread_local std::string t_runReport;

// The patch file the next call of ordinal 1 on this thread is to read, and
// its SHA-256 as its caller checked it (ordinal 5).
struct Expected {
    bool given = false;
    std::string patchFile;
    Digest sha256{};
};
thread_local Expected t_expected;

// The run this process has open: its directory, locked until it ends.
struct OpenRun {
    std::string directory;  // as the command lines name it
    std::unique_ptr<FileTree> tree;
    RunJournal journal;
};
std::mutex s_runMutex;
std::unique_ptr<OpenRun> s_run;
// A caller's callback that calls the engine again finds it busy.
thread_local bool t_inCall = false;

struct CallScope {
    bool nested = t_inCall;
    CallScope() { t_inCall = true; }
    ~CallScope() { t_inCall = nested; }
};

int OpenLocked(const std::string &directory, std::unique_ptr<FileTree> &tree)
{
    if (int r = OpenNativeTree(Convert(directory, CP_ACP, CP_UTF8), tree))
        return r;
    return tree->Lock();
}

int Apply(const char *commandLine, PatchCallbackFn callback, const Expected &expected, StepFailure &failure,
          size_t &changed)
{
    EngineCommand command;
    if (int r = ParseEngineCommandLine(commandLine, command))
        return r;
    // A hash given for another file says nothing of this one.
    if (expected.given && command.patchFile != expected.patchFile) {
        failure.detail = "the call names another patch file than the one its hash was given for";
        return kPatchBadCommandLine;
    }
    std::unique_ptr<InputFile> file;
    if (OpenNativeFile(Convert(command.patchFile, CP_ACP, CP_UTF8), file) != kPatchOk)
        return kPatchFileUnreadable;
    FileSource patch(std::move(file));
    CallScope scope;
    if (scope.nested)
        return kPatchDirectoryBusy;
    std::lock_guard<std::mutex> lock(s_runMutex);
    // A step of this process's run goes through the run's own tree; any
    // other call takes the directory for itself, or finds it busy.
    std::unique_ptr<FileTree> own;
    FileTree *tree = nullptr;
    ApplyOptions options;
    if (s_run && s_run->directory == command.directory) {
        tree = s_run->tree.get();
        options.run = &s_run->journal;
    } else {
        if (int r = OpenLocked(command.directory, own))
            return r;
        tree = own.get();
    }
    options.backup = command.backup;
    options.expected = expected.given ? &expected.sha256 : nullptr;
    StepReporter report = [callback](int id, const void *data) {
        if (callback == nullptr)
            return true;
        if (id == 7) {
            std::string shown = Convert(static_cast<const char *>(data), CP_UTF8, CP_ACP);
            return callback(id, &shown[0]) != nullptr;
        }
        return callback(id, const_cast<void *>(data)) != nullptr;
    };
    return ApplyPatch(*tree, patch, options, report, &failure, &changed);
}

std::string ReportText(const RunReport &report)
{
    std::string text;
    for (const auto &[word, path] : report.lines) {
        std::string shown = Convert(path, CP_UTF8, CP_ACP);
        std::replace(shown.begin(), shown.end(), '/', '\\');
        text += word + " " + shown + "\n";
    }
    return text;
}

int RunAction(const char *directory, int action, StepFailure &failure, RunReport &report)
{
    if (directory == nullptr)
        return kPatchBadCommandLine;
    CallScope scope;
    if (scope.nested)
        return kPatchDirectoryBusy;
    std::lock_guard<std::mutex> lock(s_runMutex);
    if (action == kPatchRunBegin) {
        // One run per process: another begin, for any directory, is a second
        // update while this one is open.
        if (s_run)
            return kPatchDirectoryBusy;
        std::unique_ptr<OpenRun> run(new OpenRun);
        run->directory = directory;
        if (int r = OpenLocked(run->directory, run->tree))
            return r;
        if (int r = BeginRun(*run->tree, run->journal, report, &failure))
            return r;
        s_run = std::move(run);
        return kPatchOk;
    }
    if (action != kPatchRunCommit && action != kPatchRunUndo)
        return kPatchBadCommandLine;
    if (!s_run || s_run->directory != directory)
        return kPatchNoRun;
    if (action == kPatchRunUndo) {
        // Whatever the outcome, the run ends here and the directory is free:
        // what could not be put back now is by the next caller.
        std::unique_ptr<OpenRun> run = std::move(s_run);
        return UndoRun(*run->tree, run->journal, report, &failure);
    }
    // A commit that did not happen leaves the run open, to be undone.
    int r = CommitRun(*s_run->tree, s_run->journal, report, &failure);
    if (r == kPatchOk || r == kPatchCleanupPending)
        s_run.reset();
    return r;
}

// Keeps the account of a call for ordinal 2.
void Remember(int result, StepFailure &failure)
{
    if (result != kPatchOk && failure.cause == 0)
        failure.cause = result;
    if (result == kPatchOk)
        failure = StepFailure();
    try {
        t_lastFailure = failure;
    } catch (...) {
        t_lastFailure = StepFailure();
    }
}

}  // namespace

extern "C" int PATCH_STDCALL PatchEngineEntry(const char *commandLine, PatchCallbackFn callback, int)
{
    // Taken by this call, whatever it does with it.
    const Expected expected = std::move(t_expected);
    t_expected = Expected();
    // Nothing is thrown across the DLL boundary.
    int result;
    StepFailure failure;
    size_t changed = 0;
    try {
        result = Apply(commandLine, callback, expected, failure, changed);
    } catch (const std::bad_alloc &) {
        result = kPatchOutOfMemory;
    } catch (...) {
        result = kPatchInternalError;
    }
    Remember(result, failure);
    const bool held = result == kPatchOk || result == kPatchCleanupPending;
    t_lastChanged = held ? static_cast<int>(std::min<size_t>(changed, 0x7fffffff)) : -1;
    return result;
}

extern "C" int PATCH_STDCALL PatchEngineLastChange() { return t_lastChanged; }

extern "C" int PATCH_STDCALL PatchEngineExpect(const char *patchFile, const unsigned char *sha256)
{
    t_expected = Expected();
    if (patchFile == nullptr || sha256 == nullptr)
        return kPatchBadCommandLine;
    try {
        t_expected.patchFile = patchFile;
    } catch (...) {
        t_expected = Expected();
        return kPatchOutOfMemory;
    }
    memcpy(t_expected.sha256.data(), sha256, t_expected.sha256.size());
    t_expected.given = true;
    return kPatchOk;
}

extern "C" int PATCH_STDCALL PatchEngineRun(const char *directory, int action)
{
    int result;
    StepFailure failure;
    RunReport report;
    try {
        result = RunAction(directory, action, failure, report);
    } catch (const std::bad_alloc &) {
        result = kPatchOutOfMemory;
    } catch (...) {
        result = kPatchInternalError;
    }
    Remember(result, failure);
    try {
        t_runReport = ReportText(report);
    } catch (...) {
        t_runReport.clear();
    }
    return result;
}

extern "C" int PATCH_STDCALL PatchEngineRunReport(char *text, int size)
{
    PutCallerText(t_runReport, text, size);
    return static_cast<int>(std::min<size_t>(t_runReport.size(), 0x7fffffff));
}

extern "C" int PATCH_STDCALL PatchEngineLastFailure(char *path, int pathSize)
{
    if (path != nullptr && pathSize > 0) {
        std::string shown;
        try {
            shown = Convert(t_lastFailure.path, CP_UTF8, CP_ACP);
        } catch (...) {
            shown.clear();
        }
        for (char &c : shown)
            if (c == '/')
                c = '\\';
        PutCallerText(shown, path, pathSize);
    }
    return t_lastFailure.cause;
}
