// What the engine callback needs of the progress window.
#pragma once

class CProgressDisplay {
public:
    // -1 for no percentage known.
    virtual void SetPercent(int nPercent) = 0;
    // The display keeps its own copy; null counts as the empty text.
    virtual void SetItemText(const char *pszItem) = 0;

protected:
    ~CProgressDisplay() = default;
};

// The open progress window, or null. A cancel deletes the window during a
// message dispatch, so read this again after every dispatch.
extern CProgressDisplay *g_pProgressDlg;
