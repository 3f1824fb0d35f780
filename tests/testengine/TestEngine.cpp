/*
 * Plays the patch engine from a script, applying no patch. TestEngineEntry finds the plan for the
 * step its command line names, feeds the plan's reports to the callback, logs the call and keeps
 * what TestEngineLastFailure and TestEngineLastChange then tell. TestEngineRun does the same for a
 * run, whose state lasts from begin to commit or undo, and leaves its text for
 * TestEngineRunReport. Those follow-up answers are kept per thread, so ask for them on the thread
 * that made the call, before its next one. The script and log paths are looked up anew at each
 * call, so a test can change them in between.
 */
#include "TestEngine.h"

#include "patch_result.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The test sets these in the process environment, which the engine DLL reads
// directly: the C runtime's copy may not be the one the test wrote to.
std::string Env(const char *name)
{
#if defined(_WIN32)
    char value[1024];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // The function returns the length without the terminator, 0 for a missing variable, and the
    // size needed when the buffer is too small. A value of 1024 characters or more therefore
    // counts as not set.
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
#else
    const char *value = std::getenv(name);
    return value ? value : "";
#endif
}

// Takes the first quoted argument, so "p1.rtp" "C:\V" gives p1. Without a quoted start the result
// is empty, which equals no name in a script, so such a call gets the * line or the default plan.
std::string StepOf(const char *commandLine)
{
    std::string line(commandLine);
    if (line.empty() || line[0] != '"')
        return std::string();
    size_t end = line.find('"', 1);
    if (end == std::string::npos)
        return std::string();
    std::string file = line.substr(1, end - 1);
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".rtp") == 0)
        file.resize(file.size() - 4);
    return file;
}

struct Plan {
    int result = 0;
    std::vector<std::string> reports{"8", "8"};
};

// What ordinal 2 tells about the calling thread's last call.
struct Failure {
    int cause = 0;
    std::string path;
};
thread_local Failure t_lastFailure;
// What ordinal 6 tells about it.
thread_local int t_lastChanged = -1;

// The run of ordinal 3: at most one per process, as the engine keeps it. A
// run left open under another log belongs to an earlier test: it is gone.
struct OpenRun {
    bool open = false;
    std::string directory;
    std::string log;
};
// Unlike the thread's own report below, the run is shared by the whole process, so a commit may
// come from another thread than its begin.
OpenRun s_run;
thread_local std::string t_runReport;

// A line with the step's own name wins wherever it stands, while the first * line is only
// remembered until the file has been read through. With "* 0 8" above "p3 5 8", p3 gets result 5
// and p4 gets 0.
Plan PlanFor(const std::string &step)
{
    Plan plan;
    std::string path = Env("VANTRELL_TEST_ENGINE_SCRIPT");
    if (path.empty())
        return plan;
    std::ifstream in(path);
    std::string line;
    Plan fallback;
    bool haveFallback = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        Plan p;
        // Skips blank lines and those without a number in second place. The name is looked at
        // last, when reading has succeeded and it surely has a first character; that test catches
        // a comment such as "# 5 steps".
        if (!(words >> name >> p.result) || name[0] == '#')
            continue;
        // Drops the two default reports, so a line with only a name and a result sends nothing to
        // the callback.
        p.reports.clear();
        for (std::string r; words >> r;)
            p.reports.push_back(r);
        if (name == step)
            return p;
        if (name == "*" && !haveFallback) {
            fallback = p;
            haveFallback = true;
        }
    }
    return haveFallback ? fallback : plan;
}

// A run line of the script: "run:<action> <result> [report]", the report's
// lines separated by '|'; a line "sleep:MS" is no report line but a call
// that takes that long. False when the script has none for the action.
bool RunPlanFor(const std::string &action, int &result, std::string &report)
{
    std::string path = Env("VANTRELL_TEST_ENGINE_SCRIPT");
    if (path.empty())
        return false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // A script with Windows line ends would otherwise leave a carriage return in the last line
        // of the report.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string name;
        int scripted = 0;
        if (!(words >> name >> scripted) || name != "run:" + action)
            continue;
        // The result is set only once a line matches; on a return of false the caller's own value
        // stands.
        result = scripted;
        std::string rest;
        std::getline(words, rest);
        size_t start = rest.find_first_not_of(' ');
        rest = start == std::string::npos ? std::string() : rest.substr(start);
        report.clear();
        // Cuts the rest of the line at the bars: "restored a.exe|sleep:50|removed b" waits 50 ms
        // and reports two lines. The wait happens here, before the caller changes the run or logs
        // the call.
        for (size_t from = 0; from < rest.size();) {
            size_t bar = rest.find('|', from);
            if (bar == std::string::npos)
                bar = rest.size();
            std::string item = rest.substr(from, bar - from);
            if (item.compare(0, 6, "sleep:") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(item.substr(6))));
            else
                report += item + "\n";
            from = bar + 1;
        }
        return true;
    }
    return false;
}

std::string CurrentDirectory()
{
#if defined(_WIN32)
    char dir[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, dir);
    return dir;
#else
    return "";
#endif
}

void Log(const char *commandLine, int mode, const std::string &answers)
{
    std::string path = Env("VANTRELL_TEST_ENGINE_LOG");
    if (path.empty())
        return;
    // Opened and closed for each line, so a test can read complete lines while the program is
    // still running. Binary mode keeps the line end a bare newline, as the harness reads the log
    // in binary too.
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\t%d\t%s\t%s\n", commandLine, mode, answers.c_str(), CurrentDirectory().c_str());
        std::fclose(f);
    }
}

// Each way another program could swap the patch file while the step reads
// it; the updater's hold must deny every one.
void Tamper(const std::string &patchFile)
{
    const std::string path = Env("VANTRELL_TEST_ENGINE_LOG");
    auto outcome = [](bool done) { return done ? "done" : "denied"; };
    bool written = false;
    if (FILE *f = std::fopen(patchFile.c_str(), "r+b")) {
        written = std::fputc('!', f) != EOF;
        // Output is buffered, so a failed write may show only on closing. The close stands first
        // in the condition to run even when the write has failed.
        written = std::fclose(f) == 0 && written;
    }
    std::string aside = patchFile + ".aside";
    // Renaming comes before deleting and is undone at once, since the deletion looks for the file
    // under its first name. A deletion that succeeds is not undone.
    bool renamed = std::rename(patchFile.c_str(), aside.c_str()) == 0;
    if (renamed)
        std::rename(aside.c_str(), patchFile.c_str());
    bool deleted = std::remove(patchFile.c_str()) == 0;
    std::string folder = CurrentDirectory(), moved = folder + "-moved";
    bool folderMoved = std::rename(folder.c_str(), moved.c_str()) == 0;
    if (folderMoved)
        std::rename(moved.c_str(), folder.c_str());
    // The parent is the text before the last separator: C:\root\release gives C:\root. Off Windows
    // the current directory is given as empty, so both folder renames fail.
    std::string parent = folder.substr(0, folder.find_last_of("\\/")), parentMoved = parent + "-moved";
    bool parentRenamed = std::rename(parent.c_str(), parentMoved.c_str()) == 0;
    if (parentRenamed)
        std::rename(parentMoved.c_str(), parent.c_str());
    if (path.empty())
        return;
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "tamper:%s\twrite=%s\trename=%s\tdelete=%s\tfolder=%s\tparent=%s\n", patchFile.c_str(),
                     outcome(written), outcome(renamed), outcome(deleted), outcome(folderMoved), outcome(parentRenamed));
        std::fclose(f);
    }
}

}  // namespace

extern "C" int PATCH_STDCALL TestEngineEntry(const char *commandLine, PatchCallbackFn callback, int mode)
{
    Plan plan = PlanFor(StepOf(commandLine));
    std::string answers;
    bool stopped = false;
    Failure failure;
    bool failureScripted = false;
    int changed = 1;
    bool changedScripted = false;
    // Sends one report and notes the answer as a letter for the log. A null answer sets the flag
    // that ends the loop before its next report.
    auto call = [&](int id, void *data) {
        bool goOn = callback(id, data) != nullptr;
        answers += goOn ? 'g' : 'n';
        stopped = !goOn;
        return goOn;
    };
    for (const std::string &r : plan.reports) {
        if (stopped)
            break;
        if (r.compare(0, 2, "5:") == 0) {
            unsigned short value = static_cast<unsigned short>(std::stoul(r.substr(2)));
            call(5, &value);
        } else if (r.compare(0, 2, "7:") == 0) {
            std::string text = r.substr(2);
            // The callback gets a pointer into a local copy, which is valid only until it returns.
            call(7, &text[0]);
        } else if (r.compare(0, 6, "sleep:") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(r.substr(6))));
        } else if (r.compare(0, 5, "fail:") == 0) {
            size_t colon = r.find(':', 5);
            // The search for the second colon starts behind "fail:", and only that colon divides:
            // "fail:5:C:\a.dll" gives cause 5 and path C:\a.dll, its own colon kept.
            failure.cause = std::stoi(r.substr(5, colon == std::string::npos ? std::string::npos : colon - 5));
            failure.path = colon == std::string::npos ? std::string() : r.substr(colon + 1);
            failureScripted = true;
        } else if (r.compare(0, 8, "changed:") == 0) {
            changed = std::stoi(r.substr(8));
            changedScripted = true;
        } else if (r == "tamper") {
            Tamper(StepOf(commandLine) + ".rtp");
        } else if (r.compare(0, 5, "hold:") == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(r.substr(5)));
            unsigned short value = 0;
            // The time is tested first, so no report goes out after the limit. The value climbs by
            // 327 and wraps below 32768: after 32700 comes 259.
            while (std::chrono::steady_clock::now() < until && call(5, &value)) {
                value = static_cast<unsigned short>((value + 327) % 32768);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            call(std::stoi(r), nullptr);
        }
    }
    // Logged when the callbacks are over, so a step's line appears only at its end, behind the
    // line of its tamper token.
    Log(commandLine, mode, answers);
    int result = stopped ? kTestEngineStopped : plan.result;
    if (!failureScripted)
        failure.cause = stopped ? kPatchCancelled : result;
    // Success clears even a scripted failure. kPatchCleanupPending is not 0, so it keeps a cause
    // although the call counts as held below.
    t_lastFailure = result == 0 ? Failure() : failure;
    const bool held = result == 0 || result == kPatchCleanupPending;
    t_lastChanged = changedScripted ? changed : held ? 1 : -1;
    return result;
}

extern "C" int PATCH_STDCALL TestEngineRun(const char *directory, int action)
{
    // Indexed by the action itself, so the table depends on the values of the action constants;
    // the empty entry fills place 0. An unknown action goes by its number in script and log.
    static const char *const names[] = {"", "begin", "commit", "undo"};
    std::string dir = directory ? directory : "";
    bool known = action >= kPatchRunBegin && action <= kPatchRunUndo;
    std::string name = known ? names[action] : std::to_string(action);
    // Unscripted: a begin opens the run; a commit or an undo needs the run
    // open on the same directory, as the engine does.
    int result = 0;
    std::string report;
    std::string path = Env("VANTRELL_TEST_ENGINE_LOG");
    if (s_run.open && s_run.log != path)
        s_run = OpenRun();
    // A script line overrides these checks. Without one, bad arguments are told first, then the
    // state of the run; directories are compared as text, so another spelling of the same folder
    // counts as another directory.
    if (!RunPlanFor(name, result, report)) {
        if (!known || dir.empty())
            result = kPatchBadCommandLine;
        else if (action != kPatchRunBegin && (!s_run.open || s_run.directory != dir))
            result = kPatchNoRun;
        else if (action == kPatchRunBegin && s_run.open)
            result = kPatchDirectoryBusy;
    }
    // The run follows the final result, scripted or not: a begin scripted to fail opens nothing,
    // and a failed commit leaves the run there for an undo.
    if (action == kPatchRunBegin && result == 0)
        s_run = {true, dir, path};
    else if ((action == kPatchRunCommit && (result == 0 || result == kPatchCleanupPending)) || action == kPatchRunUndo)
        s_run = OpenRun();
    t_runReport = report;
    if (!path.empty()) {
        if (FILE *f = std::fopen(path.c_str(), "ab")) {
            std::fprintf(f, "run:%s\t%s\t%d\t%s\n", name.c_str(), dir.c_str(), result, CurrentDirectory().c_str());
            std::fclose(f);
        }
    }
    return result;
}

// Returns the full length, not the length copied, so a caller can see that text was cut: ten
// characters into a buffer of 6 give five and a terminator, and the return value is 10.
extern "C" int PATCH_STDCALL TestEngineRunReport(char *text, int size)
{
    if (text != nullptr && size > 0) {
        size_t n = std::min(t_runReport.size(), static_cast<size_t>(size - 1));
        memcpy(text, t_runReport.data(), n);
        text[n] = '\0';
    }
    return static_cast<int>(t_runReport.size());
}

extern "C" int PATCH_STDCALL TestEngineLastFailure(char *path, int pathSize)
{
    if (path != nullptr && pathSize > 0) {
        size_t n = t_lastFailure.path.size() < static_cast<size_t>(pathSize - 1) ? t_lastFailure.path.size()
                                                                                  : static_cast<size_t>(pathSize - 1);
        memcpy(path, t_lastFailure.path.data(), n);
        path[n] = '\0';
    }
    return t_lastFailure.cause;
}

// Only records the hash, 32 bytes as 64 digits, without comparing it to the file. The harness ties
// the line to the engine call logged next.
extern "C" int PATCH_STDCALL TestEngineExpect(const char *patchFile, const unsigned char *sha256)
{
    if (patchFile == nullptr || sha256 == nullptr)
        return kPatchBadCommandLine;
    std::string path = Env("VANTRELL_TEST_ENGINE_LOG");
    if (!path.empty()) {
        if (FILE *f = std::fopen(path.c_str(), "ab")) {
            std::fprintf(f, "expect:%s\t", patchFile);
            for (int i = 0; i < 32; ++i)
                std::fprintf(f, "%02x", sha256[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    return 0;
}

extern "C" int PATCH_STDCALL TestEngineLastChange() { return t_lastChanged; }
