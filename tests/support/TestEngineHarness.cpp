/*
 * Gives a test its own folder with a script and a log, leads the scripted engine to both through
 * two environment variables, and reads the log back as structures. The constructor sets the
 * variables and binds the engine, so the harness must exist before the code under test makes an
 * engine call. The reading methods parse the log afresh each time, so they show what has been
 * written up to that moment. The destructor unsets the variables and deletes the folder, so read
 * the log before the harness goes.
 */
#include "TestEngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RunPatch.h"

#if defined(_WIN32)
#include <windows.h>

#include "EngineBinding.h"
#else
#include <stdlib.h>
#include <unistd.h>

#include "TestEngine.h"
#endif

namespace fs = std::filesystem;

// An empty value removes the variable instead of storing an empty one. The destructor uses this to
// switch script and log off.
void SetTestEnv(const char *name, const std::string &value)
{
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

namespace {

void BindTestEngine()
{
#if defined(_WIN32)
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    fs::path dll = fs::path(exe).parent_path() / L"testengine" / L"PATCHW32.dll";
    // ASSERT_EQ returns from the function it stands in and so needs one that returns void, which a
    // constructor cannot offer; hence this separate function.
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom(dll.wstring().c_str())) << dll.string();
#else
    g_pfnPatchEngine = &TestEngineEntry;
    g_pfnPatchLastFailure = &TestEngineLastFailure;
    g_pfnPatchRun = &TestEngineRun;
    g_pfnPatchRunReport = &TestEngineRunReport;
    g_pfnPatchExpect = &TestEngineExpect;
    g_pfnPatchLastChange = &TestEngineLastChange;
#endif
}

int ProcessId()
{
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

TestEngineHarness::TestEngineHarness()
{
    // The process id keeps test programs that run side by side apart, the counter the harnesses
    // within one: process 4242 gets "vantrell-engine-4242-0", then "-1". The engine also tells an
    // earlier test's open run by its different log path.
    static std::atomic<int> serial{0};
    fs::path dir = fs::temp_directory_path() /
                   ("vantrell-engine-" + std::to_string(ProcessId()) + "-" + std::to_string(serial++));
    fs::create_directories(dir);
    m_dir = dir.string();
    m_script = (dir / "script.txt").string();
    m_log = (dir / "calls.log").string();
    SetTestEnv("VANTRELL_TEST_ENGINE_SCRIPT", m_script);
    SetTestEnv("VANTRELL_TEST_ENGINE_LOG", m_log);
    BindTestEngine();
}

TestEngineHarness::~TestEngineHarness()
{
    SetTestEnv("VANTRELL_TEST_ENGINE_SCRIPT", "");
    SetTestEnv("VANTRELL_TEST_ENGINE_LOG", "");
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void TestEngineHarness::SetScript(const std::string &script)
{
    std::ofstream(m_script, std::ios::binary | std::ios::trunc) << script;
}

std::vector<EngineCall> TestEngineHarness::Calls() const
{
    std::vector<EngineCall> calls;
    std::ifstream in(m_log, std::ios::binary);
    // An expect line comes before the step it belongs to, so its text waits here for the next
    // engine line and is then cleared.
    std::string expected;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "expect:") == 0) {
            expected = line.substr(7);
            expected[expected.find('\t')] = ' ';
            continue;
        }
        if (line.compare(0, 4, "run:") == 0)
            continue;
        EngineCall c;
        c.expected = expected;
        expected.clear();
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        c.commandLine = line.substr(0, t1);
        c.mode = std::stoi(line.substr(t1 + 1, t2 - t1 - 1));
        size_t t3 = line.find('\t', t2 + 1);
        c.answers = line.substr(t2 + 1, t3 - t2 - 1);
        // The search starts at 1 to pass the opening quote: in "p1.rtp" with its quotes the
        // closing one is at 7, which gives p1.rtp and, four characters shorter, p1.
        size_t q = c.commandLine.find('"', 1);
        c.step = c.commandLine.substr(1, q - 1);
        if (c.step.size() > 4)
            c.step.resize(c.step.size() - 4);
        calls.push_back(c);
    }
    return calls;
}

std::vector<std::string> TestEngineHarness::Steps() const
{
    std::vector<std::string> steps;
    for (const EngineCall &c : Calls())
        steps.push_back(c.step);
    return steps;
}

std::vector<RunCall> TestEngineHarness::RunCalls() const
{
    std::vector<RunCall> calls;
    std::ifstream in(m_log, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, "run:") != 0)
            continue;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
        RunCall c;
        c.action = line.substr(4, t1 - 4);
        c.directory = line.substr(t1 + 1, t2 - t1 - 1);
        c.result = std::stoi(line.substr(t2 + 1, t3 - t2 - 1));
        calls.push_back(c);
    }
    return calls;
}

std::vector<std::string> TestEngineHarness::RunActions() const
{
    std::vector<std::string> actions;
    for (const RunCall &c : RunCalls())
        actions.push_back(c.action);
    return actions;
}
