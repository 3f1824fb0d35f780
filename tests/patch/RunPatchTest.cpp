#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EngineOptions.h"
#include "PatchCallback.h"
#include "RunPatch.h"
#include "TestEngineHarness.h"
#include "patch_result.h"

namespace {

class RunPatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineOptions = DefaultEngineOptions();
        g_pfnPatchCallback = PatchCallback;
        g_bAbortPatch = 0;
    }
    TestEngineHarness engine;
};

int s_countingCalls = 0;

char *PATCH_STDCALL CountingCallback(int, void *)
{
    static char goOn[] = "";
    ++s_countingCalls;
    return goOn;
}

// The cancel command, as the callback's pump would run it, and the answer.
char *PATCH_STDCALL CancellingCallback(int, void *)
{
    g_bAbortPatch = 1;
    return nullptr;
}

// An engine that fills the whole buffer and ends it with no zero.
int PATCH_STDCALL UnterminatedAccount(char *path, int pathSize)
{
    memset(path, 'x', static_cast<size_t>(pathSize));
    return 43;
}

}  // namespace

TEST_F(RunPatchTest, EngineResultIsInverted)
{
    const struct {
        int engineResult;
        int expected;
    } cases[] = {{0, 1}, {1, 0}, {-1, 0}, {2, 0}, {0x7fffffff, 0}};
    for (const auto &c : cases) {
        engine.SetScript("* " + std::to_string(c.engineResult) + "\n");
        EXPECT_EQ(c.expected, RunPatch("C:\\TARGET", "k12lev")) << c.engineResult;
    }
}

TEST_F(RunPatchTest, PassesTheLineAndModeOneThroughTheRealBinding)
{
    RunPatch("C:\\TARGET", "k12lev");
    auto calls = engine.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("\"k12lev.rtp\" \"C:\\TARGET\" /nob /nop /nos ", calls[0].commandLine);
    EXPECT_EQ(1, calls[0].mode);
}

TEST_F(RunPatchTest, AbortRequestIsClearedBeforeTheCall)
{
    engine.SetScript("* 0 6\n");
    g_bAbortPatch = 1;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "k12lev"));
    EXPECT_EQ("g", engine.Calls().at(0).answers) << "the callback saw no abort request";
    EXPECT_EQ(0, g_bAbortPatch);
}

TEST_F(RunPatchTest, HandsOnTheCallbackHeldAtTheTimeOfTheCall)
{
    engine.SetScript("* 0 6 6 6\n");
    s_countingCalls = 0;
    g_pfnPatchCallback = CountingCallback;
    RunPatch("D", "s");
    EXPECT_EQ(3, s_countingCalls) << "the engine called the callback stored just before the call";
}

TEST_F(RunPatchTest, TooLongALineMakesNoEngineCall)
{
    std::string dir(240, 'd');
    g_bAbortPatch = 1;
    EXPECT_EQ(0, RunPatch(dir.c_str(), "k12lev"));
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(RunPatchTest, ReportsTheEnginesResultAndItsAccountOfAFailure)
{
    const std::string longPath(400, 'p');
    const struct {
        const char *name;
        std::string script;
        int result, cause;
        std::string file;
    } cases[] = {
        {"success", "* 0 fail:43:x\n", 0, 0, ""},
        {"a file in use", "* 43 fail:43:data\\levels.dat\n", 43, 43, "data\\levels.dat"},
        {"a cause more precise than the result", "* 44 fail:43:vido32.exe\n", 44, 43, "vido32.exe"},
        {"no single file to blame", "* 42\n", 42, 42, ""},
        {"a name longer than the report holds", "* 30 fail:30:" + longPath + "\n", 30, 30,
         longPath.substr(0, kStepFileSize - 1)},
    };
    for (const auto &c : cases) {
        engine.SetScript(c.script);
        StepReport r;
        r.cancelled = true;  // stale values must not survive
        EXPECT_EQ(c.result == 0 ? 1 : 0, RunPatch("C:\\TARGET", "levtab", &r)) << c.name;
        EXPECT_TRUE(r.called) << c.name;
        EXPECT_EQ(c.result, r.result) << c.name;
        EXPECT_EQ(c.result != 0, r.causeKnown) << c.name;
        EXPECT_EQ(c.cause, r.cause) << c.name;
        EXPECT_EQ(c.file, std::string(r.file)) << c.name;
        EXPECT_FALSE(r.cancelled) << c.name;
    }
}

TEST_F(RunPatchTest, ReportsACancelDuringTheStep)
{
    engine.SetScript("* 0 6\n");
    g_pfnPatchCallback = CancellingCallback;
    StepReport r;
    EXPECT_EQ(0, RunPatch("C:\\TARGET", "k12lev", &r));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(kPatchCancelled, r.cause);

    g_pfnPatchCallback = PatchCallback;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "k12lev", &r));
    EXPECT_FALSE(r.cancelled) << "the next step starts without the request";
}

TEST_F(RunPatchTest, ALineThatDoesNotFitIsReportedAsNotRun)
{
    StepReport r;
    EXPECT_EQ(0, RunPatch(std::string(240, 'd').c_str(), "k12lev", &r));
    EXPECT_FALSE(r.called);
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(RunPatchTest, AnAccountWithoutItsZeroIsCutAtTheBuffer)
{
    engine.SetScript("* 43\n");
    g_pfnPatchLastFailure = UnterminatedAccount;
    StepReport r;
    RunPatch("C:\\TARGET", "levtab", &r);
    EXPECT_EQ(std::string(kStepFileSize - 1, 'x'), std::string(r.file));
}
