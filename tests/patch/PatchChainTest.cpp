/*
 * Runs the whole patch chain through ApplyPatchChain against a scripted engine, and checks which
 * steps reach it, with what command line, and what the caller, an observer and the user are told.
 * A script line gives a step name, or * for the steps not named, then the engine's result and what
 * it reports through the callback meanwhile. The fixture resets the globals a chain depends on,
 * and tests that loop over cases make a harness for each, so that recorded calls start from none.
 * RecordingObserver turns the chain's notices into row numbers and short texts, and posts the
 * cancel that has to arrive while a row is running.
 */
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

// 16 of the 19 rows. Rows 4 (k12adv), 6 (k23adv) and 18 (k78a) are missing because each is skipped
// once the row before it has succeeded.
const Steps kAllSucceed = {"k12lev", "k12all", "k12bas", "k23bas", "k34all", "k4x_k4", "k45all", "k5fix",
                           "k56all", "k56adv", "k56bas", "k67all", "k67adv", "k67bas", "k78b",   "levtab"};
// Also 16 rows, but not the same ones: k12adv, k23adv and k78a now run, a failed k67all (row 14)
// drops k67adv and k67bas, and levtab is not reached when both k78b and k78a fail.
const Steps kAllFail = {"k12lev", "k12all", "k12bas", "k12adv", "k23bas", "k23adv", "k34all", "k4x_k4",
                        "k45all", "k5fix",  "k56all", "k56adv", "k56bas", "k67all", "k78b",   "k78a"};

// The name becomes part of the gtest test name, so it must be unique and made of letters, digits
// and underscores. The steps are the expected engine calls in order, the result what
// ApplyPatchChain returns.
struct ChainCase {
    const char *name;
    const char *script;
    Steps steps;
    int result;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ChainCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

// Swaps the first run of `from` for `to`, which may be longer or shorter: {"k78b"} to {"k78b",
// "k78a"} makes 17 steps of kAllSucceed's 16. The run must occur in `steps`, since the erase
// counts on a match.
Steps Replace(Steps steps, const Steps &from, const Steps &to)
{
    auto it = std::search(steps.begin(), steps.end(), from.begin(), from.end());
    it = steps.erase(it, it + static_cast<long>(from.size()));
    steps.insert(it, to.begin(), to.end());
    return steps;
}

const SeenBox kChainFailed = {"Vantrell Patch", "Error:  Could not apply patch"};

// Serves both the table (TEST_P) and the single tests (TEST_F). Only the table has a parameter;
// GetParam() must not be called from a TEST_F.
class PatchChainTable : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        // A chain leaves the user's backup choice in EngineOptions, so without this reset one
        // test's choice would carry over into the next.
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
        // The recorder lives only as long as the chain runs; the boxes are taken out before it
        // ends, to be compared afterwards.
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

// The result hangs on rows 17 and 18: one of them succeeding is enough. In row19_fails the chain
// still returns 1, and in only_row18_succeeds it returns 1 although each other step, levtab
// included, fails.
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
            // With every step failing, these are the only steps from row 14 on that run: rows 15
            // and 16 are dropped after row 14, and row 19 after row 18.
            bool userChoice = calls[i].step == "k67all" || calls[i].step == "k78b" || calls[i].step == "k78a";
            bool expectBackup = backup && userChoice;
            // The leading quote is the one that closes the directory, so the backup switch must
            // come right after it. The steps before row 14 must say /nob even when the user chose
            // a backup.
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
    // One harness collects the calls of both chains, 16 each. Index 11 is row 14, as rows 4 and 6
    // were skipped; indexes 16 to 31 are the second chain, where no trace of the first one's /b
    // may be left.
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
        // The search text is fixed on both sides, from the patch file's closing quote to the
        // switch after the directory, so a trailing backslash left in place would not match. A
        // name with no backslash passes through whole.
        for (const EngineCall &call : calls)
            EXPECT_NE(std::string::npos, call.commandLine.find(std::string(".rtp\" \"") + c.engineDir + "\" /nob "))
                << call.commandLine;
        // The cut must be made on a copy: the caller's string comes back unchanged.
        EXPECT_EQ(c.installDir, installDir);
    }
}

namespace {

// Gives g_pProgressDlg something to point to without a window, so that the cancel's clearing of it
// can be seen.
class NullDisplay : public CProgressDisplay {
public:
    void SetPercent(int) override { ++reports; }
    void SetItemText(const char *) override { ++reports; }
    int reports = 0;
};

}  // namespace

namespace {

// Records what the chain tells; can cancel the row after a given one, as the
// progress window's cancel command would during that row.
class RecordingObserver : public ChainObserver {
public:
    void OnStep(const ChainStep &step, const StepReport &report) override
    {
        rows.push_back(step.row);
        told.push_back(std::to_string(step.row));
        reports.push_back(report);
        // The cancel is posted, not set here, because RunPatch clears g_bAbortPatch before it
        // calls the engine and a request made between two steps would be lost. The message is
        // handled during the next row that runs: after 17 that is 19 when 18 is skipped.
        if (step.row == cancelAfterRow)
            PostTestMessage([] {
                g_pProgressDlg = nullptr;  // what the progress window's cancel command does
                g_bAbortPatch = 1;
            });
    }
    void OnNotRun(const ChainStep &step, const RowNotRun &why) override
    {
        // Indexed by the value of the reason, so the order must follow its enum and a new reason
        // needs a text here. "4 twin 3:0" reads: row 4 did not run because row 3 ended with result
        // 0.
        static const char *const kWhy[] = {"twin", "lead", "no8", "cancel"};
        told.push_back(std::to_string(step.row) + " " + kWhy[static_cast<int>(why.why)] + " " +
                       std::to_string(why.decidedBy->row) + ":" + std::to_string(why.result));
    }
    void OnStopped(const ChainStep &step) override { stoppedAt = step.row; }
    void OnChainFailed() override
    {
        ++failed;
        told.push_back("chain failed");
    }

    // Rows count from 1, so -1 matches none and no cancel is posted.
    int cancelAfterRow = -1;
    // Every row as told, in order: its number when it ran, else why not and
    // the row that decided it with that row's result.
    std::vector<std::string> told;
    std::vector<int> rows;
    std::vector<StepReport> reports;
    int stoppedAt = 0;
    int failed = 0;
};

}  // namespace

TEST_F(PatchChainTable, ACancelStopsTheChainAfterTheRunningStep)
{
    const struct {
        const char *name;
        const char *script;
        int cancelAfterRow;  // 0: during row 1
        std::vector<int> rows;
        std::vector<std::string> notRun;  // as RecordingObserver tells them, in order
    } cases[] = {
        {"during row 1", "* 0 5:100 5:200\n", 0, {1}, {}},
        {"during row 3, which then fails: row 4 does not run", "* 0 5:100\n", 2, {1, 2, 3}, {}},
        {"during row 17: no row 18, no message", "* 0 5:100\n", 16, {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {"4 twin 3:0", "6 twin 5:0", "18 cancel 17:2", "19 cancel 17:2"}},
        {"during row 19", "* 0 5:100\n", 17, {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19},
         {"4 twin 3:0", "6 twin 5:0", "18 twin 17:0"}},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        fresh.SetScript(c.script);
        NullDisplay display;
        g_pProgressDlg = &display;
        RecordingObserver observer;
        observer.cancelAfterRow = c.cancelAfterRow;
        // No OnStep comes before row 1, so its cancel has to be waiting before the chain starts.
        if (c.cancelAfterRow == 0)
            PostTestMessage([] {
                g_pProgressDlg = nullptr;
                g_bAbortPatch = 1;
            });
        std::vector<SeenBox> boxes;
        int result;
        {
            MessageBoxRecorder recorder;
            result = ApplyPatchChain("C:\\TARGET\\", 0, &observer);
            boxes = recorder.Boxes();
        }
        // A cancel gives 0 even during row 19, where a plain failure would still give 1.
        EXPECT_EQ(0, result) << c.name;
        EXPECT_TRUE(boxes.empty()) << c.name << ": the user asked for it; no message of the chain";
        EXPECT_EQ(c.rows, observer.rows) << c.name;
        // After the cancel, every row left is told as not run for it.
        std::vector<std::string> notRun = c.notRun;
        // Fills in the rows after the cancelled one, for example rows 4 to 19 as "cancel 3:2".
        // From row 17 on the table spells them out itself, hence the limit.
        for (int row = c.rows.back() + 1; row <= kChainRows && c.rows.back() < 17; ++row)
            notRun.push_back(std::to_string(row) + " cancel " + std::to_string(c.rows.back()) + ":2");
        std::vector<std::string> toldNotRun;
        for (const std::string &t : observer.told)
            if (t.find(' ') != std::string::npos)
                toldNotRun.push_back(t);
        EXPECT_EQ(notRun, toldNotRun) << c.name;
        EXPECT_EQ(static_cast<size_t>(kChainRows), observer.told.size()) << c.name << ": every row told once";
        EXPECT_EQ(c.rows.back(), observer.stoppedAt) << c.name;
        EXPECT_TRUE(observer.reports.back().cancelled) << c.name;
        EXPECT_EQ(std::string::npos, fresh.Calls().back().answers.find('g')) << c.name << ": the step was told to stop";
        EXPECT_EQ(0, observer.failed) << c.name;
        EXPECT_EQ(nullptr, g_pProgressDlg);
    }
}

TEST_F(PatchChainTable, TellsTheObserverEachStepWithTheEnginesAccount)
{
    const struct {
        const char *name;
        const char *script;
        int failed;
    } cases[] = {
        {"row 17 does not apply, row 18 does", "k78b 30 fail:30:vido32.exe\nlevtab 43 fail:43:data\\levels.dat\n* 0\n",
         0},
        {"neither row 17 nor row 18", "k78b 30 fail:30:vido32.exe\nk78a 30\n* 0\n", 1},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        fresh.SetScript(c.script);
        RecordingObserver observer;
        MessageBoxRecorder recorder;
        ApplyPatchChain("C:\\TARGET\\", 0, &observer);
        EXPECT_EQ(c.failed, observer.failed) << c.name;
        EXPECT_EQ(fresh.Calls().size(), observer.rows.size()) << c.name << ": one report per engine call";
        for (size_t i = 0; i < observer.rows.size(); ++i) {
            const StepReport &r = observer.reports[i];
            EXPECT_TRUE(r.called && !r.cancelled) << c.name;
            // Row 17's account must still be its own after row 18 has succeeded. Row 19's failure
            // is reported too, yet leaves the chain's failed count at 0.
            if (observer.rows[i] == 17) {
                EXPECT_EQ(30, r.result);
                EXPECT_EQ(30, r.cause);
                EXPECT_STREQ("vido32.exe", r.file);
            } else if (observer.rows[i] == 19) {
                EXPECT_EQ(43, r.cause);
                EXPECT_STREQ("data\\levels.dat", r.file);
            }
        }
        EXPECT_EQ(0, observer.stoppedAt) << c.name;
    }
}

// Each row of the chain is told once, in order: run, or not run and why.
TEST_F(PatchChainTable, TellsEveryRowInOrderAndWhyARowWasNotRun)
{
    using Told = std::vector<std::string>;
    // Rows `from` to `to` run.
    const auto ran = [](int from, int to) {
        Told told;
        for (int row = from; row <= to; ++row)
            told.push_back(std::to_string(row));
        return told;
    };
    const auto join = [](std::initializer_list<Told> parts) {
        Told told;
        for (const Told &p : parts)
            told.insert(told.end(), p.begin(), p.end());
        return told;
    };
    // Rows 1 to 6 when rows 3 and 5 succeed. Cases where either fails use ran() from row 1
    // instead, since rows 4 and 6 then run.
    const Told start = {"1", "2", "3", "4 twin 3:0", "5", "6 twin 5:0"};
    const struct {
        const char *name;
        const char *script;
        Told told;
    } cases[] = {
        {"every step succeeds", "* 0\n", join({start, ran(7, 17), {"18 twin 17:0", "19"}})},
        {"every step fails", "* 43\n",
         join({ran(1, 14), {"15 lead 14:43", "16 lead 14:43", "17", "18", "19 no8 18:43", "chain failed"}})},
        {"row 14 does not apply", "k67all 30\n* 0\n",
         join({start, ran(7, 14), {"15 lead 14:30", "16 lead 14:30", "17", "18 twin 17:0", "19"}})},
        {"row 17 does not apply, row 18 does", "k78b 30\n* 0\n", join({start, ran(7, 19)})},
        {"rows 3 and 5 fail", "k12bas 30\nk23bas 43\n* 0\n", join({ran(1, 17), {"18 twin 17:0", "19"}})},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        fresh.SetScript(c.script);
        RecordingObserver observer;
        MessageBoxRecorder recorder;
        ApplyPatchChain("C:\\TARGET\\", 0, &observer);
        EXPECT_EQ(c.told, observer.told) << c.name;
    }
}
