// An engine without the failure account of ordinal 2 still runs every step;
// only the file names are missing from the report. One without the run of
// ordinals 3 and 4 updates the old way, each step kept as it ends; one without
// ordinal 6 does not tell what a step changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "EngineBinding.h"
#include "PatchCallback.h"
#include "PatchRun.h"
#include "RunPatch.h"
#include "TestEngineHarness.h"

namespace fs = std::filesystem;

TEST(EngineBinding, OrdinalTwoIsBoundWhenThereAndMissedQuietlyWhenNot)
{
    TestEngineHarness engine;  // binds the test engine with both ordinals
    g_pfnPatchCallback = PatchCallback;
    engine.SetScript("* 43 fail:43:data\\levels.dat\n");
    ASSERT_NE(nullptr, g_pfnPatchLastFailure);
    StepReport r;
    RunPatch("C:\\TARGET", "levtab", &r);
    EXPECT_TRUE(r.causeKnown);
    EXPECT_STREQ("data\\levels.dat", r.file);

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    fs::path entryOnly = fs::path(exe).parent_path() / L"testengine-entry-only" / L"PATCHW32.dll";
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom(entryOnly.wstring().c_str()));
    EXPECT_EQ(nullptr, g_pfnPatchLastFailure);
    EXPECT_EQ(0, RunPatch("C:\\TARGET", "levtab", &r));
    EXPECT_TRUE(r.called);
    EXPECT_EQ(43, r.result);
    EXPECT_FALSE(r.causeKnown);
    EXPECT_STREQ("", r.file);
}

TEST(EngineBinding, TheRunIsBoundWhenThereAndMissedQuietlyWhenNot)
{
    TestEngineHarness engine;  // binds the test engine with all four ordinals
    g_pfnPatchCallback = PatchCallback;
    engine.SetScript("run:undo 0 restored vido32.exe\n");
    ASSERT_NE(nullptr, g_pfnPatchRun);
    ASSERT_NE(nullptr, g_pfnPatchRunReport);
    CPatchRun run;
    EXPECT_EQ(0, run.Begin("C:\\TARGET\\").result);
    RunReport undone = run.Undo();
    EXPECT_TRUE(undone.called);
    EXPECT_EQ((std::vector<std::string>{"vido32.exe"}), undone.restored) << "the report comes through ordinal 4";
    EXPECT_EQ((std::vector<std::string>{"begin", "undo"}), engine.RunActions());

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    fs::path entryOnly = fs::path(exe).parent_path() / L"testengine-entry-only" / L"PATCHW32.dll";
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom(entryOnly.wstring().c_str()));
    EXPECT_EQ(nullptr, g_pfnPatchRun);
    EXPECT_EQ(nullptr, g_pfnPatchRunReport);
    EXPECT_FALSE(run.Begin("C:\\TARGET\\").called);
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "levtab")) << "the steps still run";
    EXPECT_EQ((std::vector<std::string>{"begin", "undo"}), engine.RunActions()) << "and no run is asked for";
}

TEST(EngineBinding, OrdinalSixIsBoundWhenThereAndMissedQuietlyWhenNot)
{
    TestEngineHarness engine;
    g_pfnPatchCallback = PatchCallback;
    engine.SetScript("* 0 changed:0\n");
    ASSERT_NE(nullptr, g_pfnPatchLastChange);
    StepReport r;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "levtab", &r));
    EXPECT_EQ(0, r.changed) << "what the step changed comes through ordinal 6";

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    fs::path entryOnly = fs::path(exe).parent_path() / L"testengine-entry-only" / L"PATCHW32.dll";
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom(entryOnly.wstring().c_str()));
    EXPECT_EQ(nullptr, g_pfnPatchLastChange);
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "levtab", &r)) << "the steps still run";
    EXPECT_EQ(-1, r.changed) << "not known";
}
