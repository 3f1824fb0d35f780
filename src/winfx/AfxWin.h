// The application layer over Win32: the application object, windows,
// dialogs with data exchange, the open-file dialog and the paint context.
// Only what the updater uses.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>

#include "AfxMessageBox.h"
#include "AppTitle.h"
#include "CString.h"

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // Centres over the owner, or over the work area when there is none.
    void CenterWindow();
    virtual BOOL DestroyWindow();

    HWND m_hWnd = nullptr;

protected:
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);

    // Every message of the window passes here first; the default hands it on
    // to the window's own procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window is gone; the default does nothing.
    virtual void PostNcDestroy() {}

    void Attach(HWND hwnd);
    void Detach();

    WNDPROC m_pfnSuper = nullptr;
};

class CDataExchange {
public:
    CDataExchange(CWnd *dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd *m_pDlgWnd;
    BOOL m_bSaveAndValidate;  // TRUE: from the controls into the fields
};

void DDX_Text(CDataExchange *pDX, int nIDC, CString &value);
void DDX_Check(CDataExchange *pDX, int nIDC, int &value);

class CDialog : public CWnd {
public:
    CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);

    // Runs the dialog modally; returns the value passed to EndDialog, or -1.
    virtual INT_PTR DoModal();
    // Creates the dialog as a modeless window.
    BOOL Create(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
    void EndDialog(int nResult);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

protected:
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange *) {}
    virtual void OnOK();
    virtual void OnCancel();
    // Commands of controls other than IDOK and IDCANCEL; true when handled.
    virtual bool OnCommand(UINT id, UINT code);
    // WM_PAINT; true when handled.
    virtual bool OnPaint() { return false; }

    UINT m_nIDHelp;
    CWnd *m_pParentWnd;
    bool m_bModal = false;
};

class CWinApp {
public:
    explicit CWinApp(const char *pszAppName = nullptr);
    virtual ~CWinApp();

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    virtual int Run();

    // The colours of every dialog's background and static texts.
    void SetDialogBkColor(COLORREF clrCtlBk = RGB(192, 192, 192), COLORREF clrCtlText = RGB(0, 0, 0));
    void BeginWaitCursor();
    void EndWaitCursor();
    // The busy cursor again, while one is begun: a box in between showed
    // its own.
    void RestoreWaitCursor();
    int WaitCursorCount() const { return m_nWaitCursorCount; }

    const char *m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    HBRUSH m_hDlgBkBrush = nullptr;
    COLORREF m_crDlgBk = RGB(192, 192, 192);
    COLORREF m_crDlgText = RGB(0, 0, 0);

private:
    int m_nWaitCursorCount = 0;
    HCURSOR m_hcurWaitRestore = nullptr;
};

CWinApp *AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The program's entry: runs the application object's steps.
int AfxWinMain(HINSTANCE hInstance);

// The open-file dialog, Explorer style.
class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, const char *lpszDefExt = nullptr, const char *lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char *lpszFilter = nullptr,
                CWnd *pParentWnd = nullptr);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();
    CString GetPathName() const { return CString(m_ofn.lpstrFile); }
    // The chosen path as the system has it, whatever the code page can hold.
    const std::wstring &GetWidePathName() const { return m_strWidePath; }

    OPENFILENAMEA m_ofn;

private:
    BOOL m_bOpenFileDialog;
    char m_szFileName[MAX_PATH] = "";
    std::wstring m_strWidePath;
    CWnd *m_pParentWnd;
};

class CDC {
public:
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    int DrawText(const char *text, int length, RECT *rect, UINT format)
    {
        return ::DrawTextA(m_hDC, text, length, rect, format);
    }
    HDC m_hDC = nullptr;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd *pWnd);
    ~CPaintDC();

private:
    HWND m_hWnd;
    PAINTSTRUCT m_ps;
};
