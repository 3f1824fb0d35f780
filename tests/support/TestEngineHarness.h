// Binds the scripted test engine (in-process natively, the PATCHW32.dll of
// tests under Windows), writes its script and reads back the calls it got.
#pragma once

#include <string>
#include <vector>

struct EngineCall {
    std::string commandLine;
    std::string step;     // patch file name without ".rtp"
    int mode = 0;
    std::string answers;  // one letter per callback call: g go on, n stop
    // The ordinal-5 call just before it: "<patch file> <SHA-256 in hex>";
    // empty when there was none.
    std::string expected;
};

// A call of ordinal 3.
struct RunCall {
    std::string action;  // "begin", "commit" or "undo"
    std::string directory;
    int result = 0;
};

class TestEngineHarness {
public:
    TestEngineHarness();
    ~TestEngineHarness();
    TestEngineHarness(const TestEngineHarness &) = delete;
    TestEngineHarness &operator=(const TestEngineHarness &) = delete;

    void SetScript(const std::string &script);
    // The calls of ordinal 1, in order.
    std::vector<EngineCall> Calls() const;
    std::vector<RunCall> RunCalls() const;
    // The actions of RunCalls(), in order.
    std::vector<std::string> RunActions() const;
    std::vector<std::string> Steps() const;
    const std::string &Directory() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_script;
    std::string m_log;
};

void SetTestEnv(const char *name, const std::string &value);
