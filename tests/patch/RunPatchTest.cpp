#include <gtest/gtest.h>

#include <string>

#include "EngineOptions.h"
#include "PatchCallback.h"
#include "RunPatch.h"
#include "TestEngineHarness.h"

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
