/*
 * Shows the running step as one centred line and turns a cancel into g_bAbortPatch. The setters
 * store a changed value and have it painted before they return, without waiting for the message
 * loop; an unchanged value costs no repaint.
 */
#include "ProgressDlg.h"

#include <stdio.h>
#include <string.h>

#include "RunPatch.h"
#include "resource.h"

CProgressDlg::CProgressDlg(CWnd *pOwner) : CDialog(IDD_PROGRESS, pOwner) { Create(IDD_PROGRESS, pOwner); }

BOOL CProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}

void CProgressDlg::Redraw()
{
    if (m_hWnd == nullptr)
        return;
    // Before the first paint the whole window is pending anyway.
    RedrawWindow(m_hWnd, m_bPainted ? &m_rcText : nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CProgressDlg::SetPercent(int nPercent)
{
    if (nPercent == m_nPercent)
        return;
    m_nPercent = nPercent;
    Redraw();
}

void CProgressDlg::SetItemText(const char *pszItem)
{
    const char *text = pszItem ? pszItem : "";
    if (strcmp(text, m_strItem) == 0)
        return;
    m_strItem = text;
    Redraw();
}

bool CProgressDlg::OnPaint()
{
    CPaintDC dc(this);
    dc.SetBkColor(RGB(192, 192, 192));
    GetClientRect(m_hWnd, &m_rcText);
    m_bPainted = true;
    CString line;
    // -1, the starting value, stands for no percentage yet; otherwise "a.dat" at 42 is drawn as
    // "a.dat:  42%".
    if (m_nPercent == -1) {
        line = " ... updating ...";
    } else {
        char percent[32];
        snprintf(percent, sizeof percent, ":  %d%%", m_nPercent);
        line = m_strItem + percent;
    }
    dc.DrawText(line, line.GetLength(), &m_rcText, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    return true;
}

void CProgressDlg::OnCancel()
{
    // Cleared before the window goes, since CUpdateDlg::OnOK deletes the window only while this
    // pointer is set.
    g_pProgressDlg = nullptr;
    g_bAbortPatch = 1;
    DestroyWindow();  // the final-destroy step deletes the object
}
