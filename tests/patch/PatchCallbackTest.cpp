/*
 * Calls PatchCallback directly, as the engine would, and checks what reaches the display and what
 * is answered: a non-null string to go on, null to stop. A call pumps waiting messages, passes its
 * report to g_pProgressDlg, then pumps again. A cancel is a posted message that clears the display
 * pointer and sets g_bAbortPatch, so its place in the queue decides which pump meets it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchCallback.h"
#include "ProgressDisplay.h"
#include "RunPatch.h"
#include "TestMessages.h"

namespace {

// A display that records what it is told, and can be "cancelled" the way the
// progress window's cancel command does it.
class RecordingDisplay : public CProgressDisplay {
public:
    void SetPercent(int n) override { events.push_back("%" + std::to_string(n)); }
    // Null and empty text are recorded alike, as "item:".
    void SetItemText(const char *text) override { events.push_back(std::string("item:") + (text ? text : "")); }
    std::vector<std::string> events;
};

void Cancel()
{
    g_pProgressDlg = nullptr;
    g_bAbortPatch = 1;
}

class PatchCallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiscardTestMessages();
        g_bAbortPatch = 0;
        g_pProgressDlg = &display;
    }
    // The display is a member of the fixture, so the global pointer to it must be cleared before
    // the fixture goes.
    void TearDown() override
    {
        DiscardTestMessages();
        g_pProgressDlg = nullptr;
        g_bAbortPatch = 0;
    }
    char *Progress(unsigned short value) { return PatchCallback(kPatchMsgProgress, &value); }

    RecordingDisplay display;
};

}  // namespace

TEST_F(PatchCallbackTest, ProgressIsTheValueDividedBy327)
{
    const struct {
        unsigned short value;
        // Whole-number division with no upper limit: 326 gives 0, 32767 gives 100, and 65535, read
        // as unsigned, gives 200.
        int percent;
    } cases[] = {{0, 0}, {326, 0}, {327, 1}, {32767, 100}, {65535, 200}};
    for (const auto &c : cases) {
        display.events.clear();
        char *answer = Progress(c.value);
        ASSERT_NE(nullptr, answer);
        EXPECT_STREQ("", answer);
        EXPECT_EQ(std::vector<std::string>{"%" + std::to_string(c.percent)}, display.events) << c.value;
    }
}

TEST_F(PatchCallbackTest, ItemAndClearReports)
{
    char item[] = "VIDO32.EXE";
    PatchCallback(kPatchMsgItem, item);
    PatchCallback(kPatchMsgClear, nullptr);
    // A clear arrives as two reports, percent -1 first and then an empty item text.
    EXPECT_EQ((std::vector<std::string>{"item:VIDO32.EXE", "%-1", "item:"}), display.events);
}

TEST_F(PatchCallbackTest, UnknownIdOnlyPumpsAndAnswers)
{
    for (int i = 0; i < 25; ++i)
        PostTestMessage([] {});
    EXPECT_NE(nullptr, PatchCallback(6, nullptr));
    EXPECT_TRUE(display.events.empty());
    EXPECT_EQ(5, PendingTestMessages()) << "two pumps of ten";
}

TEST_F(PatchCallbackTest, ReportsWithoutADisplayChangeNothingAndAreAnswered)
{
    g_pProgressDlg = nullptr;
    char item[] = "x";
    EXPECT_NE(nullptr, Progress(1000));
    EXPECT_NE(nullptr, PatchCallback(kPatchMsgItem, item));
    EXPECT_NE(nullptr, PatchCallback(kPatchMsgClear, nullptr));
    EXPECT_TRUE(display.events.empty());
}

TEST_F(PatchCallbackTest, EachPumpDispatchesAtMostTenMessages)
{
    int dispatched = 0;
    for (int i = 0; i < 25; ++i)
        PostTestMessage([&] { ++dispatched; });
    PumpMessages();
    EXPECT_EQ(10, dispatched);
    PumpMessages();
    EXPECT_EQ(20, dispatched);
    PumpMessages();
    EXPECT_EQ(25, dispatched);
    EXPECT_EQ(0, PendingTestMessages());
    PumpMessages();  // nothing pending: returns at once
    EXPECT_EQ(25, dispatched);
}

TEST_F(PatchCallbackTest, CancelInTheFirstPumpSkipsTheReportAndStops)
{
    // The first pump clears the display before the report is due, so nothing is recorded, not even
    // the 100 percent.
    PostTestMessage(Cancel);
    EXPECT_EQ(nullptr, Progress(32767));
    EXPECT_TRUE(display.events.empty());
}

TEST_F(PatchCallbackTest, CancelInTheSecondPumpIsAnsweredByTheSameCall)
{
    // These ten use up the first pump, so the display is still there when the report is made.
    for (int i = 0; i < 10; ++i)
        PostTestMessage([] {});
    PostTestMessage(Cancel);  // the eleventh message: dispatched by the second pump
    EXPECT_EQ(nullptr, Progress(32767));
    EXPECT_EQ(std::vector<std::string>{"%100"}, display.events);
}

// The abort flag outlasts the call that met the cancel. Resetting it lets the calls go on, but the
// display pointer stays null, so the later reports reach nobody.
TEST_F(PatchCallbackTest, AfterACancelEveryCallStopsUntilTheNextStep)
{
    PostTestMessage(Cancel);
    EXPECT_EQ(nullptr, PatchCallback(6, nullptr));
    EXPECT_EQ(nullptr, Progress(0));
    EXPECT_EQ(nullptr, PatchCallback(kPatchMsgClear, nullptr));
    g_bAbortPatch = 0;  // what RunPatch does before the next engine call
    EXPECT_NE(nullptr, Progress(0));
    EXPECT_TRUE(display.events.empty()) << "no display comes back";
}
