// The nineteen demo patch files through the updater's chain and the real
// engine: from every release of both editions, the chain ends at Release 8.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "EngineBinding.h"
#include "EngineOptions.h"
#include "MessageBoxRecorder.h"
#include "PatchCallback.h"
#include "PatchChain.h"
#include "RunPatch.h"
#include "Trees.h"

namespace fs = std::filesystem;

namespace {

struct Start {
    const char *edition;
    int release;
};

void PrintTo(const Start &s, std::ostream *os) { *os << s.edition << " r" << s.release; }

class DemoChain : public ::testing::TestWithParam<Start> {
protected:
    void SetUp() override
    {
        const char *demo = std::getenv("VANTRELL_DEMO_DIR");
        if (demo == nullptr)
            GTEST_SKIP() << "VANTRELL_DEMO_DIR names the generated demo";
        demoDir = demo;
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"PATCHW32.dll").c_str()));
        g_pfnPatchCallback = PatchCallback;
        EngineOptions = DefaultEngineOptions();
    }
    std::string demoDir;
};

}  // namespace

TEST_P(DemoChain, EndsAtRelease8)
{
    const Start &s = GetParam();
    std::string from = demoDir + "\\releases\\" + s.edition + "\\r" + std::to_string(s.release);
    std::string r8 = demoDir + "\\releases\\" + s.edition + "\\r8";
    std::string install = MakeTempDir(std::string("chain-") + s.edition);
    fs::copy(from, install, fs::copy_options::recursive);
    std::string installDir = fs::path(install).make_preferred().string() + "\\";

    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(fs::u8path(demoDir + "\\patches").c_str());  // the patch files are found here
    MessageBoxRecorder boxes;
    int result = ApplyPatchChain(installDir.c_str(), 0);
    SetCurrentDirectoryW(saved);

    EXPECT_EQ(1, result);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ("", TreeDiff(ReadTree(r8), ReadTree(install)));
    RemoveTree(install);
}

INSTANTIATE_TEST_SUITE_P(EveryRelease, DemoChain,
                         ::testing::Values(Start{"base", 1}, Start{"base", 2}, Start{"base", 3}, Start{"base", 4},
                                           Start{"base", 5}, Start{"base", 6}, Start{"base", 7}, Start{"base", 8},
                                           Start{"pro", 1}, Start{"pro", 2}, Start{"pro", 3}, Start{"pro", 4},
                                           Start{"pro", 5}, Start{"pro", 6}, Start{"pro", 7}, Start{"pro", 8}),
                         [](const ::testing::TestParamInfo<Start> &i) {
                             return std::string(i.param.edition) + "_r" + std::to_string(i.param.release);
                         });
