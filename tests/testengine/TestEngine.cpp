#include "TestEngine.h"

#include "patch_result.h"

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
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
#else
    const char *value = std::getenv(name);
    return value ? value : "";
#endif
}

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
        if (!(words >> name >> p.result) || name[0] == '#')
            continue;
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
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\t%d\t%s\t%s\n", commandLine, mode, answers.c_str(), CurrentDirectory().c_str());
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
            call(7, &text[0]);
        } else if (r.compare(0, 6, "sleep:") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(r.substr(6))));
        } else if (r.compare(0, 5, "fail:") == 0) {
            size_t colon = r.find(':', 5);
            failure.cause = std::stoi(r.substr(5, colon == std::string::npos ? std::string::npos : colon - 5));
            failure.path = colon == std::string::npos ? std::string() : r.substr(colon + 1);
            failureScripted = true;
        } else if (r.compare(0, 5, "hold:") == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(r.substr(5)));
            unsigned short value = 0;
            while (std::chrono::steady_clock::now() < until && call(5, &value)) {
                value = static_cast<unsigned short>((value + 327) % 32768);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            call(std::stoi(r), nullptr);
        }
    }
    Log(commandLine, mode, answers);
    int result = stopped ? kTestEngineStopped : plan.result;
    if (!failureScripted)
        failure.cause = stopped ? kPatchCancelled : result;
    t_lastFailure = result == 0 ? Failure() : failure;
    return result;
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
