// An engine without the failure account of ordinal 2 still runs every step;
// only the file names are missing from the report.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "EngineBinding.h"
#include "PatchCallback.h"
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
