/*
 * Registers the program's application object and runs it: constructing a CWinApp stores it in
 * s_app, and AfxWinMain later finds it there, starts it and enters its message loop. The object
 * also owns the brush for dialog backgrounds and a nested count for the busy cursor. The file
 * dialog keeps narrow settings, which DoModal converts to wide text before it shows the dialog and
 * converts the chosen path back.
 */
#include "AfxWin.h"

#include <string.h>

#include <string>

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
    // A later object may have taken the slot, and destroying an earlier one must not unregister
    // it.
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
    // Only the outermost begin saves the cursor. A nested begin gets the busy cursor back from
    // SetCursor, and saving that would leave it on screen after the last end.
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    if (m_nWaitCursorCount++ == 0)
        m_hcurWaitRestore = previous;
}

void CWinApp::EndWaitCursor()
{
    // The count test lets a surplus end pass without going below zero. After two begins the first
    // end only lowers 2 to 1, and the second restores the saved cursor.
    if (m_nWaitCursorCount > 0 && --m_nWaitCursorCount == 0)
        SetCursor(m_hcurWaitRestore ? m_hcurWaitRestore : LoadCursor(nullptr, IDC_ARROW));
}

void CWinApp::RestoreWaitCursor()
{
    if (m_nWaitCursorCount > 0)
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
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

namespace {

std::wstring WideOf(const char *text, size_t length)
{
    if (text == nullptr || length == 0)
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), &w[0], n);
    return w;
}

std::wstring WideOf(const char *text) { return text ? WideOf(text, strlen(text)) : std::wstring(); }

// A filter: pairs of zero-terminated texts, ended by an empty one.
std::wstring WideFilter(const char *filter)
{
    if (filter == nullptr)
        return std::wstring();
    const char *p = filter;
    while (*p != '\0')
        p += strlen(p) + 1;
    // For the texts "A" and "*.b" the loop moves p by 2 and then 4, to the empty text at 6. The
    // length 7 takes its zero along, which marks the end of the list.
    return WideOf(filter, static_cast<size_t>(p - filter) + 1);
}

}  // namespace

INT_PTR CFileDialog::DoModal()
{
    // The wide dialog: a folder whose name the system code page cannot hold
    // comes back whole, not as question marks.
    std::wstring filter = WideFilter(m_ofn.lpstrFilter), title = WideOf(m_ofn.lpstrTitle);
    std::wstring initialDir = WideOf(m_ofn.lpstrInitialDir), defExt = WideOf(m_ofn.lpstrDefExt);
    DWORD capacity = m_ofn.nMaxFile > 0 ? m_ofn.nMaxFile : 1;
    std::wstring file(capacity, L'\0');
    if (m_ofn.lpstrFile != nullptr) {
        std::wstring name = WideOf(m_ofn.lpstrFile);
        // A name that would leave no room for its terminator is dropped whole. The zeros already
        // in file end a shorter one, since copy adds none.
        if (name.size() < capacity)
            name.copy(&file[0], name.size());
    }
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = m_ofn.nFilterIndex;
    ofn.lpstrFile = &file[0];
    ofn.nMaxFile = capacity;
    ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
    ofn.Flags = m_ofn.Flags;
    BOOL ok = m_bOpenFileDialog ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    // Cleared ahead of the result test, so a cancelled or failed dialog leaves no path from an
    // earlier run.
    m_strWidePath.clear();
    if (!ok)
        return IDCANCEL;
    m_strWidePath = file.c_str();
    if (m_ofn.lpstrFile != nullptr && m_ofn.nMaxFile > 0) {
        // The length -1 converts the terminator too. Zero means failure, such as a path that does
        // not fit; the narrow path is then emptied while the wide one stays.
        int n = WideCharToMultiByte(CP_ACP, 0, m_strWidePath.c_str(), -1, m_ofn.lpstrFile,
                                    static_cast<int>(m_ofn.nMaxFile), nullptr, nullptr);
        if (n == 0)
            m_ofn.lpstrFile[0] = '\0';
    }
    return IDOK;
}
