// The application object: shows the update dialog once and ends with it.
#pragma once

#include "AfxWin.h"

class CUpdateDlg;

class CPatchApp : public CWinApp {
public:
    CPatchApp() = default;
    ~CPatchApp() override = default;

    BOOL InitInstance() override;
    int ExitInstance() override;

    CUpdateDlg *m_pUpdateDlg = nullptr;
};
