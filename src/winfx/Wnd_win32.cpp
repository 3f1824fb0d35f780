/*
 * Ties CWnd objects to window handles. Attach stores the object as a window property and puts
 * AfxWndProc in front of the window's own procedure; AfxWndProc then finds the object by that
 * property and passes messages to WindowProc, which by default calls the saved procedure. Detach
 * undoes both, either at WM_NCDESTROY or from the destructor.
 */
#include "AfxWin.h"

namespace {
const char kWndProp[] = "VantrellFxWnd";
}

CWnd *FromHandle(HWND hwnd) { return static_cast<CWnd *>(GetPropA(hwnd, kWndProp)); }

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd *wnd = FromHandle(hwnd);
    if (wnd == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    // Keep the busy cursor while an operation runs, wherever the mouse is.
    if (message == WM_SETCURSOR && AfxGetApp() && AfxGetApp()->WaitCursorCount() > 0) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        // WM_NCDESTROY is the last message a window gets. The old procedure is saved first and
        // called after Detach, and wnd is not touched after PostNcDestroy, so an override may
        // delete the object there.
        WNDPROC super = wnd->m_pfnSuper;
        wnd->Detach();
        LRESULT r = CallWindowProcA(super, hwnd, message, wParam, lParam);
        wnd->PostNcDestroy();
        return r;
    }
    return wnd->WindowProc(message, wParam, lParam);
}

CWnd::~CWnd()
{
    // Destroyed without calling back into a half-destroyed object.
    if (m_hWnd != nullptr) {
        HWND hwnd = m_hWnd;
        Detach();
        if (IsWindow(hwnd))
            ::DestroyWindow(hwnd);
    }
}

void CWnd::Attach(HWND hwnd)
{
    m_hWnd = hwnd;
    // The property goes in before the procedure is replaced, so AfxWndProc finds the object from
    // its first message on.
    SetPropA(hwnd, kWndProp, this);
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

void CWnd::Detach()
{
    if (m_hWnd == nullptr)
        return;
    if (m_pfnSuper != nullptr)
        SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    RemovePropA(m_hWnd, kWndProp);
    m_hWnd = nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
}

BOOL CWnd::DestroyWindow() { return m_hWnd != nullptr && ::DestroyWindow(m_hWnd); }

void CWnd::CenterWindow()
{
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    GetMonitorInfoA(MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT work = mi.rcWork;
    RECT area = work;
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &area);
    RECT me;
    GetWindowRect(m_hWnd, &me);
    int w = me.right - me.left, h = me.bottom - me.top;
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    // Kept within the work area of the owner's screen.
    if (x + w > work.right)
        x = work.right - w;
    // The left edge is checked after the right one, so it wins for a window wider than the work
    // area: with work 0 to 1920 and w 2000, x becomes -80 and then 0.
    if (x < work.left)
        x = work.left;
    if (y + h > work.bottom)
        y = work.bottom - h;
    if (y < work.top)
        y = work.top;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// BeginPaint and EndPaint must come in pairs, so the object has to live exactly as long as the
// painting in one WM_PAINT.
CPaintDC::CPaintDC(CWnd *pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }
