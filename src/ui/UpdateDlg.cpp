/*
 * Runs an update from the dialog's OK button: the fields are read, then a subclass's check, chain
 * and verification steps are called in that order, and a hook for failure or success follows the
 * outcome message. The progress window open during the chain is shared through the global
 * g_pProgressDlg, which the window procedure reads to hand the activation back to it.
 * m_bUpdateRunning is true only around the chain, and makes OK, Cancel and the three commands beep
 * instead of act.
 */
#include "UpdateDlg.h"

#include "PreUpdateChecks.h"
#include "ProgressDlg.h"
#include "RunPatch.h"
#include "resource.h"

CUpdateDlg::CUpdateDlg(CWnd *pParent) : CDialog(IDD_UPDATE, pParent) {}

// The :: is needed: inside the class this member hides the free function of the same name.
long long CUpdateDlg::GetFreeDiskMB() const { return ::GetFreeDiskMB(m_strInstallDir); }

void CUpdateDlg::DoDataExchange(CDataExchange *pDX)
{
    DDX_Text(pDX, IDC_INSTALL_DIR, m_strInstallDir);
    DDX_Check(pDX, IDC_BACKUP, m_bBackup);
}

BOOL CUpdateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow();
    // TRUE: the focus goes to the first control in the tab order, Readme.
    return TRUE;
}

// While a progress window is open, the activation stays with it.
LRESULT CUpdateDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *progress = dynamic_cast<CProgressDlg *>(g_pProgressDlg);
    if (progress != nullptr) {
        HWND progressWnd = progress->m_hWnd;
        // For WM_ACTIVATE, lParam is the window losing the activation: this catches a move from
        // the progress window to the dialog and reverses it.
        if (message == WM_ACTIVATE && reinterpret_cast<HWND>(lParam) == progressWnd &&
            (wParam == WA_ACTIVE || wParam == WA_CLICKACTIVE)) {
            MessageBeep(0);
            SetActiveWindow(progressWnd);
            RedrawWindow(m_hWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
            return 0;
        }
        // wParam is nonzero when the application comes to the front; when it goes to the back, the
        // default handling applies.
        if (message == WM_ACTIVATEAPP && wParam != 0) {
            RedrawWindow(m_hWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
            SetActiveWindow(progressWnd);
            return 0;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

bool CUpdateDlg::OnCommand(UINT id, UINT code)
{
    if (code != BN_CLICKED)
        return false;
    if (id != IDC_BROWSE && id != IDC_README && id != IDC_MORE_INFO)
        return false;
    if (m_bUpdateRunning) {
        // A click that gets through while the chain runs starts nothing.
        MessageBeep(0);
        return true;
    }
    if (id == IDC_BROWSE)
        OnBrowse();
    else if (id == IDC_README)
        OnReadme();
    else
        OnMoreInfo();
    return true;
}

void CUpdateDlg::OnCancel()
{
    if (m_bUpdateRunning) {
        MessageBeep(0);
        return;
    }
    CDialog::OnCancel();
}

void CUpdateDlg::OnOK()
{
    if (m_bUpdateRunning) {
        MessageBeep(0);
        return;
    }
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    UpdateData(TRUE);
    // Cleared for each attempt, since the dialog stays open after a failure and OK can be pressed
    // again.
    g_bAbortPatch = 0;
    if (!CheckInstallation()) {
        app->EndWaitCursor();
        return;
    }

    m_bUpdateRunning = true;
    CProgressDlg *progress = new CProgressDlg(this);
    g_pProgressDlg = progress;
    int result = ApplyPatches();
    m_bUpdateRunning = false;
    // A cancel has already closed and deleted the window; otherwise clear
    // the pointer first, so the activation guard lets the activation pass.
    if (g_pProgressDlg != nullptr) {
        g_pProgressDlg = nullptr;
        delete progress;
    }

    // A failed chain skips VerifyUpdate. Either failure leaves the dialog open; only a verified
    // update reaches CDialog::OnOK.
    if (!result) {
        AfxMessageBox("The update was not successful.", MB_OK);
        AfterFailedUpdate();
        app->EndWaitCursor();
        return;
    }
    if (VerifyUpdate()) {
        AfxMessageBox("Vantrell is updated!", MB_OK);
        AfterUpdate();
        CDialog::OnOK();
    } else {
        AfxMessageBox("The Patch was not successful.", MB_OK);
        AfterFailedUpdate();
    }
    app->EndWaitCursor();
}
