#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineOptions.h"
#include "MessageBoxRecorder.h"
#include "PatchCallback.h"
#include "PatchChain.h"
#include "ProgressDisplay.h"
#include "RunPatch.h"
#include "TestEngineHarness.h"
#include "TestMessages.h"

namespace {

using Steps = std::vector<std::string>;

const Steps kAllSucceed = {"k12lev", "k12all", "k12bas", "k23bas", "k34all", "k4x_k4", "k45all", "k5fix",
                           "k56all", "k56adv", "k56bas", "k67all", "k67adv", "k67bas", "k78b",   "levtab"};
const Steps kAllFail = {"k12lev", "k12all", "k12bas", "k12adv", "k23bas", "k23adv", "k34all", "k4x_k4",
                        "k45all", "k5fix",  "k56all", "k56adv", "k56bas", "k67all", "k78b",   "k78a"};

struct ChainCase {
    const char *name;
    const char *script;
    Steps steps;
    int result;
};

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

Steps Replace(Steps steps, const Steps &from, const Steps &to)
{
    auto it = std::search(steps.begin(), steps.end(), from.begin(), from.end());
    it = steps.erase(it, it + static_cast<long>(from.size()));
    steps.insert(it, to.begin(), to.end());
    return steps;
}

const SeenBox kChainFailed = {"Vantrell Patch", "Error:  Could not apply patch"};

class PatchChainTable : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        EngineOptions = DefaultEngineOptions();
        g_pfnPatchCallback = PatchCallback;
        g_pProgressDlg = nullptr;
    }
    TestEngineHarness engine;
};

}  // namespace

TEST_P(PatchChainTable, RunsTheRowsTheTableSays)
{
    const ChainCase &c = GetParam();
    engine.SetScript(c.script);
    std::vector<SeenBox> boxes;
    int result;
    {
        MessageBoxRecorder recorder;
        result = ApplyPatchChain("C:\\TARGET\\", 0);
        boxes = recorder.Boxes();
    }
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.steps, engine.Steps());
    if (c.result)
        EXPECT_TRUE(boxes.empty());
    else
        EXPECT_EQ(std::vector<SeenBox>{kChainFailed}, boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchChainTable,
    ::testing::Values(
        ChainCase{"all_succeed", "* 0\n", kAllSucceed, 1},
        ChainCase{"all_fail", "* 1\n", kAllFail, 0},
        ChainCase{"row17_fails_row18_succeeds", "k78b 1\n* 0\n",
                  Replace(kAllSucceed, {"k78b"}, {"k78b", "k78a"}), 1},
        ChainCase{"row19_fails", "levtab 1\n* 0\n", kAllSucceed, 1},
        ChainCase{"row3_fails", "k12bas 1\n* 0\n", Replace(kAllSucceed, {"k12bas"}, {"k12bas", "k12adv"}), 1},
        ChainCase{"row5_fails", "k23bas 1\n* 0\n", Replace(kAllSucceed, {"k23bas"}, {"k23bas", "k23adv"}), 1},
        ChainCase{"row14_fails", "k67all 1\n* 0\n", Replace(kAllSucceed, {"k67all", "k67adv", "k67bas"}, {"k67all"}),
                  1},
        ChainCase{"only_row18_succeeds", "k78a 0\n* 1\n", Replace(kAllFail, {"k78a"}, {"k78a", "levtab"}), 1}),
    [](const ::testing::TestParamInfo<ChainCase> &info) { return std::string(info.param.name); });

TEST_F(PatchChainTable, BackupSwitchFollowsTheUsersChoiceFromRow14On)
{
    for (int backup : {0, 1}) {
        TestEngineHarness fresh;
        fresh.SetScript("* 1\n");
        MessageBoxRecorder recorder;
        ApplyPatchChain("C:\\TARGET\\", backup);
        auto calls = fresh.Calls();
        ASSERT_EQ(16u, calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            bool userChoice = calls[i].step == "k67all" || calls[i].step == "k78b" || calls[i].step == "k78a";
            bool expectBackup = backup && userChoice;
            EXPECT_NE(std::string::npos, calls[i].commandLine.find(expectBackup ? "\" /b /nop /nos " : "\" /nob /nop /nos "))
                << backup << " " << calls[i].commandLine;
        }
        EXPECT_EQ(backup, EngineOptions.bBackup) << "keeps the user's choice after the chain";
    }
}

TEST_F(PatchChainTable, BackupIsClearedAgainAtTheStartOfTheNextChain)
{
    engine.SetScript("* 0\n");
    ApplyPatchChain("C:\\TARGET\\", 1);
    ApplyPatchChain("C:\\TARGET\\", 0);
    auto calls = engine.Calls();
    ASSERT_EQ(32u, calls.size());
    EXPECT_NE(std::string::npos, calls[11].commandLine.find("/b ")) << "row 14 of the first chain";
    for (size_t i = 16; i < 32; ++i)
        EXPECT_NE(std::string::npos, calls[i].commandLine.find("/nob ")) << i;
}

TEST_F(PatchChainTable, EngineDirectoryIsCutAtTheLastBackslash)
{
    const struct {
        const char *installDir;
        const char *engineDir;
    } cases[] = {
        {"C:\\Apps\\Target\\", "C:\\Apps\\Target"},
        {"D:\\", "D:"},
        {"Target", "Target"},
        {"C:\\Program Files\\Brenvale\\Vantrell\\", "C:\\Program Files\\Brenvale\\Vantrell"},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        fresh.SetScript("* 0\n");
        std::string installDir = c.installDir;
        ApplyPatchChain(installDir.c_str(), 0);
        auto calls = fresh.Calls();
        ASSERT_FALSE(calls.empty());
        for (const EngineCall &call : calls)
            EXPECT_NE(std::string::npos, call.commandLine.find(std::string(".rtp\" \"") + c.engineDir + "\" /nob "))
                << call.commandLine;
        EXPECT_EQ(c.installDir, installDir);
    }
}

namespace {

class NullDisplay : public CProgressDisplay {
public:
    void SetPercent(int) override { ++reports; }
    void SetItemText(const char *) override { ++reports; }
    int reports = 0;
};

}  // namespace

TEST_F(PatchChainTable, CancelDuringAnEarlyStepEndsOnlyThatStep)
{
    engine.SetScript("k12lev 0 5:100 5:200\n* 0 8 5:1000 8\n");
    NullDisplay display;
    g_pProgressDlg = &display;
    PostTestMessage([] {
        g_pProgressDlg = nullptr;  // what the progress window's cancel command does
        g_bAbortPatch = 1;
    });
    EXPECT_EQ(1, ApplyPatchChain("C:\\TARGET\\", 0));
    auto calls = engine.Calls();
    ASSERT_EQ(kAllSucceed.size(), calls.size());
    EXPECT_EQ("n", calls[0].answers) << "the first report of row 1 is answered with stop";
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ("ggg", calls[i].answers) << calls[i].step;
    EXPECT_EQ(0, display.reports);
    EXPECT_EQ(nullptr, g_pProgressDlg);
}
