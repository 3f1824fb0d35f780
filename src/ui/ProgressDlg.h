// The small window that shows the running step and takes the cancel.
#pragma once

#include "AfxWin.h"
#include "ProgressDisplay.h"

class CProgressDlg : public CDialog, public CProgressDisplay {
public:
    // Creates and shows the window at once, owned by `pOwner`.
    explicit CProgressDlg(CWnd *pOwner);
    ~CProgressDlg() override = default;

    void SetPercent(int nPercent) override;
    void SetItemText(const char *pszItem) override;

    int m_nPercent = -1;
    CString m_strItem;
    RECT m_rcText = {};

protected:
    BOOL OnInitDialog() override;
    bool OnPaint() override;
    void OnCancel() override;
    void PostNcDestroy() override { delete this; }

private:
    void Redraw();
    bool m_bPainted = false;
};
