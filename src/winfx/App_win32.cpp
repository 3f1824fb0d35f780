#include "AfxWin.h"

namespace {
CWinApp *s_app = nullptr;
}

CWinApp *AfxGetApp() { return s_app; }

HINSTANCE AfxGetInstanceHandle() { return s_app && s_app->m_hInstance ? s_app->m_hInstance : GetModuleHandleA(nullptr); }

CWinApp::CWinApp(const char *pszAppName) : m_pszAppName(pszAppName) { s_app = this; }

CWinApp::~CWinApp()
{
    if (m_hDlgBkBrush)
        DeleteObject(m_hDlgBkBrush);
    if (s_app == this)
        s_app = nullptr;
}

void CWinApp::SetDialogBkColor(COLORREF clrCtlBk, COLORREF clrCtlText)
{
    if (m_hDlgBkBrush)
        DeleteObject(m_hDlgBkBrush);
    m_hDlgBkBrush = CreateSolidBrush(clrCtlBk);
    m_crDlgBk = clrCtlBk;
    m_crDlgText = clrCtlText;
}

void CWinApp::BeginWaitCursor()
{
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    if (m_nWaitCursorCount++ == 0)
        m_hcurWaitRestore = previous;
}

void CWinApp::EndWaitCursor()
{
    if (m_nWaitCursorCount > 0 && --m_nWaitCursorCount == 0)
        SetCursor(m_hcurWaitRestore ? m_hcurWaitRestore : LoadCursor(nullptr, IDC_ARROW));
}

int CWinApp::Run()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return ExitInstance();
}

int AfxWinMain(HINSTANCE hInstance)
{
    CWinApp *app = AfxGetApp();
    if (app == nullptr)
        return 1;
    app->m_hInstance = hInstance;
    if (app->m_pszAppName == nullptr)
        app->m_pszAppName = AfxGetAppName();
    // A start-up step that reports failure ends the program at once.
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char *lpszDefExt, const char *lpszFileName, DWORD dwFlags,
                         const char *lpszFilter, CWnd *pParentWnd)
    : m_ofn(), m_bOpenFileDialog(bOpenFileDialog), m_pParentWnd(pParentWnd)
{
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.lpstrDefExt = lpszDefExt;
    m_ofn.lpstrFilter = lpszFilter;
    m_ofn.Flags = dwFlags | OFN_EXPLORER;
    if (lpszFileName)
        lstrcpynA(m_szFileName, lpszFileName, MAX_PATH);
}

INT_PTR CFileDialog::DoModal()
{
    m_ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    BOOL ok = m_bOpenFileDialog ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}
