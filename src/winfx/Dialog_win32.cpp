/*
 * Runs dialogs built from resource templates. DoModal and Create pass the CDialog as the creation
 * parameter; AfxDlgProc ties it to the window at WM_INITDIALOG through Attach, then finds it again
 * by handle to hand commands and painting to its methods. OnInitDialog and OnOK move values
 * between members and controls through UpdateData, which calls DoDataExchange with the direction
 * to use.
 */
#include <string>

#include "AfxWin.h"

CWnd *FromHandle(HWND hwnd);

INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *dlg = reinterpret_cast<CDialog *>(lParam);
        dlg->Attach(hwnd);
        return dlg->OnInitDialog();
    }
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no object yet and get
    // the default handling.
    auto *dlg = static_cast<CDialog *>(FromHandle(hwnd));
    if (dlg == nullptr)
        return FALSE;
    switch (message) {
    case WM_COMMAND: {
        UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDOK && code == BN_CLICKED)
            dlg->OnOK();
        else if (id == IDCANCEL && code == BN_CLICKED)
            dlg->OnCancel();
        else
            return dlg->OnCommand(id, code);
        return TRUE;
    }
    case WM_PAINT:
        return dlg->OnPaint();
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (CWinApp *app = AfxGetApp()) {
            if (app->m_hDlgBkBrush == nullptr)
                return FALSE;
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, app->m_crDlgBk);
            SetTextColor(dc, app->m_crDlgText);
            // For the colour messages a dialog procedure returns the brush itself, not TRUE, and
            // Windows paints the background with it.
            return reinterpret_cast<INT_PTR>(app->m_hDlgBkBrush);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal()
{
    // Set before the window exists, because OnInitDialog runs inside DialogBoxParamA and may
    // already call EndDialog, which chooses its way of closing by this flag.
    m_bModal = true;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    INT_PTR r = DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDHelp), parent, AfxDlgProc,
                                reinterpret_cast<LPARAM>(this));
    m_bModal = false;
    return r;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd *pParentWnd)
{
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
    HWND hwnd = CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(nIDTemplate),
                                   pParentWnd ? pParentWnd->m_hWnd : nullptr, AfxDlgProc,
                                   reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

void CDialog::EndDialog(int nResult)
{
    if (m_bModal)
        ::EndDialog(m_hWnd, nResult);
    else
        DestroyWindow();
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnCommand(UINT, UINT) { return false; }

void DDX_Text(CDataExchange *pDX, int nIDC, CString &value)
{
    HWND control = GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate) {
        int n = GetWindowTextLengthA(control);
        // One byte more than the length, for the terminator: 5 characters need a buffer of 6. The
        // second call sets n to the count really copied.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        n = GetWindowTextA(control, &text[0], n + 1);
        value = CString(text.c_str(), n);
    } else {
        SetWindowTextA(control, value);
    }
}

void DDX_Check(CDataExchange *pDX, int nIDC, int &value)
{
    HWND dlg = pDX->m_pDlgWnd->m_hWnd;
    if (pDX->m_bSaveAndValidate) {
        // Only a plain check mark counts: a box shown in its third state (2) reads back as 0.
        value = IsDlgButtonChecked(dlg, nIDC) == BST_CHECKED ? 1 : 0;
    } else {
        if (value < 0 || value > 2)
            value = 0;
        CheckDlgButton(dlg, nIDC, static_cast<UINT>(value));
    }
}
