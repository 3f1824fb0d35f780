// The update action and the progress window in-process, on real windows:
// the three steps replaced by probes, message boxes answered from a second
// thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "MessageBoxRecorder.h"
#include "ProgressDlg.h"
#include "RunPatch.h"
#include "UpdateDlg.h"

namespace {

// Runs the update action through a modal dialog and the progress window on its own. RunDialog
// opens a ProbeDialog, which posts its own Update command; the inherited OnOK then calls the three
// overridden steps, and a WM_APP message posted afterwards records what is left and ends a dialog
// that is still open. The tests share g_pProgressDlg, g_bAbortPatch and s_progressDeleted, so each
// sets the ones it depends on before acting.
CWinApp s_app;  // the application object the dialogs expect

// Kept outside the object because the tests read it after the window has deleted itself. Set it to
// 0 before the deletion to be counted.
int s_progressDeleted = 0;

class ProbeProgress : public CProgressDlg {
public:
    explicit ProbeProgress(CWnd *owner) : CProgressDlg(owner) {}
    ~ProbeProgress() override { ++s_progressDeleted; }
    int paints = 0;

protected:
    bool OnPaint() override
    {
        ++paints;
        return CProgressDlg::OnPaint();
    }
};

// Empties this thread's message queue and returns at once when nothing is waiting, so a test can
// have posted messages and pending paints handled at a point it chooses.
void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// An update dialog whose steps are probes; it presses Update once it is
// shown, and ends itself when the action has returned.
class ProbeDialog : public CUpdateDlg {
public:
    std::function<int()> check = [] { return 0; };
    std::function<int()> apply = [] { return 0; };
    std::function<int()> verify = [] { return 0; };
    int checks = 0, applies = 0, verifies = 0;
    bool sawProgressDuringApply = false;
    // Stays at -1 unless the WM_APP message was handled, so a missed look cannot pass for a
    // balanced count of 0.
    int waitCountAfter = -1;
    bool progressNullAfter = false;
    bool useBase = false;

    // The comma operator counts the call first and then returns the step's result, so calls are
    // counted with useBase as well.
    int CheckInstallation() override { return ++checks, useBase ? CUpdateDlg::CheckInstallation() : check(); }
    int ApplyPatches() override
    {
        ++applies;
        // The null test has to come first: && stops there, and the cast result is dereferenced
        // straight away.
        sawProgressDuringApply = g_pProgressDlg != nullptr && IsWindow(dynamic_cast<CProgressDlg *>(g_pProgressDlg)->m_hWnd);
        return useBase ? CUpdateDlg::ApplyPatches() : apply();
    }
    int VerifyUpdate() override { return ++verifies, useBase ? CUpdateDlg::VerifyUpdate() : verify(); }

protected:
    BOOL OnInitDialog() override
    {
        CUpdateDlg::OnInitDialog();
        // Posted, not sent, so that the command is handled by the modal loop after initialisation
        // has returned.
        PostMessageA(m_hWnd, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    void OnOK() override
    {
        CUpdateDlg::OnOK();
        // After the action: look at what it left, then end a dialog that is
        // still open.
        PostMessageA(m_hWnd, WM_APP, 0, 0);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP) {
            waitCountAfter = AfxGetApp()->WaitCursorCount();
            progressNullAfter = g_pProgressDlg == nullptr;
            // IDABORT marks a dialog the action left open; a successful update ends with IDOK
            // instead.
            EndDialog(IDABORT);  // the dialog was still open: the test's own way out
            return 0;
        }
        return CUpdateDlg::WindowProc(message, wParam, lParam);
    }
};

struct Outcome {
    INT_PTR result;
    std::vector<SeenBox> boxes;
};

Outcome RunDialog(ProbeDialog &dlg)
{
    g_bAbortPatch = 1;  // the action clears it
    // Must exist before DoModal, since the boxes come up inside that call and would wait there for
    // an answer.
    MessageBoxRecorder recorder;
    INT_PTR r = dlg.DoModal();
    return {r, recorder.Boxes()};
}

}  // namespace

TEST(UpdateAction, TheBaseDialogsStepsDoNothing)
{
    ProbeDialog dlg;
    dlg.useBase = true;
    Outcome o = RunDialog(dlg);
    EXPECT_EQ(IDABORT, o.result) << "the dialog stays open";
    EXPECT_EQ(1, dlg.checks);
    // A check returning 0 ends the action before the chain, hence one check and no apply.
    EXPECT_EQ(0, dlg.applies);
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_EQ(0, dlg.waitCountAfter);
    EXPECT_EQ(0, g_bAbortPatch);
}

TEST(UpdateAction, OutcomesAndWhatFollows)
{
    // Each row gives the three step results and what must follow. In "chain fails", check 1 lets
    // apply run, apply 0 brings the "not successful" box, and the dialog stays open until WM_APP
    // ends it with IDABORT. A null message means no box may appear.
    const struct {
        const char *name;
        int check, apply, verify;
        INT_PTR result;
        const char *message;
    } cases[] = {
        {"checks fail", 0, 1, 1, IDABORT, nullptr},
        {"chain fails", 1, 0, 1, IDABORT, "The update was not successful."},
        {"not confirmed", 1, 1, 0, IDABORT, "The Patch was not successful."},
        {"updated", 1, 1, 1, IDOK, "Vantrell is updated!"},
    };
    for (const auto &c : cases) {
        ProbeDialog dlg;
        dlg.check = [&] { return c.check; };
        dlg.apply = [&] { return c.apply; };
        dlg.verify = [&] { return c.verify; };
        s_progressDeleted = 0;
        Outcome o = RunDialog(dlg);
        EXPECT_EQ(c.result, o.result) << c.name;
        EXPECT_EQ(c.check ? 1 : 0, dlg.applies) << c.name;
        if (c.check) {
            EXPECT_TRUE(dlg.sawProgressDuringApply) << c.name << ": the progress window is open during the chain";
        }
        if (c.message)
            EXPECT_EQ(std::vector<SeenBox>{(SeenBox{"Vantrell Patch", c.message})}, o.boxes) << c.name;
        else
            EXPECT_TRUE(o.boxes.empty()) << c.name;
        // Only these rows are sure to have had WM_APP handled; after IDOK the dialog has ended
        // itself and the two fields may still hold their initial values.
        if (c.result == IDABORT) {
            EXPECT_EQ(0, dlg.waitCountAfter) << c.name << ": the busy cursor is ended on every way out";
            EXPECT_TRUE(dlg.progressNullAfter) << c.name;
        }
        EXPECT_EQ(nullptr, g_pProgressDlg);
    }
}

TEST(UpdateAction, ACancelDuringTheChainLeavesNothingToDelete)
{
    ProbeDialog dlg;
    dlg.check = [] { return 1; };
    dlg.verify = [] { return 1; };
    dlg.apply = [] {
        // The handle is taken beforehand because the object is gone after Pump, and IsWindow needs
        // only the handle.
        HWND progress = dynamic_cast<CProgressDlg *>(g_pProgressDlg)->m_hWnd;
        PostMessageA(progress, WM_CLOSE, 0, 0);  // a close request, dispatched as the engine callback does
        Pump();
        EXPECT_EQ(nullptr, g_pProgressDlg);
        EXPECT_EQ(1, g_bAbortPatch);
        EXPECT_FALSE(IsWindow(progress));
        return 1;  // the chain may still succeed
    };
    // The action finds g_pProgressDlg already null when the chain returns. Its outcome follows the
    // step results and not the abort flag: apply and verify both return 1, so the result is IDOK.
    Outcome o = RunDialog(dlg);
    EXPECT_EQ(IDOK, o.result);
    EXPECT_EQ(std::vector<SeenBox>{(SeenBox{"Vantrell Patch", "Vantrell is updated!"})}, o.boxes);
}

TEST(ProgressWindow, RepaintsOnlyWhenAValueChanges)
{
    auto *p = new ProbeProgress(nullptr);
    ASSERT_TRUE(IsWindow(p->m_hWnd));
    char title[64];
    GetWindowTextA(p->m_hWnd, title, sizeof title);
    EXPECT_STREQ("Updating ...", title);
    EXPECT_TRUE(IsWindowVisible(p->m_hWnd));
    EXPECT_EQ(0, GetWindowLongA(p->m_hWnd, GWL_STYLE) & (WS_SYSMENU | WS_THICKFRAME)) << "no close box, no resizing";
    // Gets the first paint out of the way, so that it is not counted against the first step below.
    Pump();
    EXPECT_EQ(-1, p->m_nPercent);

    // The steps build on each other, so their order matters: the second 42 causes no repaint only
    // because the first has already set it.
    const struct {
        const char *what;
        std::function<void()> act;
        int repaints;
    } steps[] = {
        {"a new percentage", [p] { p->SetPercent(42); }, 1},
        {"the same percentage", [p] { p->SetPercent(42); }, 0},
        {"an item text", [p] { p->SetItemText("VIDO32.EXE"); }, 1},
        {"the same text", [p] { p->SetItemText("VIDO32.EXE"); }, 0},
        {"a text differing in case only", [p] { p->SetItemText("vido32.exe"); }, 1},
        {"no percentage", [p] { p->SetPercent(-1); }, 1},
        {"a null text counts as empty", [p] { p->SetItemText(nullptr); }, 1},
        {"empty again", [p] { p->SetItemText(""); }, 0},
        {"values beyond 100", [p] { p->SetPercent(200); }, 1},
    };
    // There is no Pump between the call and the count, so a setter that merely invalidated the
    // window would fail here.
    for (const auto &s : steps) {
        int before = p->paints;
        s.act();
        EXPECT_EQ(s.repaints, p->paints - before) << s.what << ": repainted before the call returns";
    }
    EXPECT_EQ("", std::string(p->m_strItem));
    RECT client;
    GetClientRect(p->m_hWnd, &client);
    EXPECT_TRUE(EqualRect(&client, &p->m_rcText)) << "the text area is the client area of the last paint";

    s_progressDeleted = 0;
    delete p;  // while open: the window closes, the object is not deleted twice
    EXPECT_EQ(1, s_progressDeleted);
}

TEST(ProgressWindow, TheCancelCommandClosesAndDeletesItself)
{
    auto *p = new ProbeProgress(nullptr);
    g_pProgressDlg = p;
    g_bAbortPatch = 0;
    // Saved now because p dangles once the command has been handled; the test must not delete it
    // either.
    HWND hwnd = p->m_hWnd;
    s_progressDeleted = 0;
    // SendMessage returns only after the window has handled the command, so the results can be
    // checked without pumping.
    SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(nullptr, g_pProgressDlg);
    EXPECT_EQ(1, g_bAbortPatch);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(1, s_progressDeleted);
    g_bAbortPatch = 0;
}
