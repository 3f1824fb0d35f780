// Stands in for a running Vantrell: one top-level window of the class
// "VessaFrame", open until it is closed.
#include <windows.h>

static LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_CLOSE goes to DefWindowProcA, which destroys the window and so leads here. The quit
    // message makes GetMessageA return 0; without it the process would live on with no window, and
    // whoever waits for its exit would wait in vain.
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "VessaFrame";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "VessaFrame", "Vantrell", WS_OVERLAPPEDWINDOW, 40, 40, 480, 320, nullptr,
                                nullptr, instance, nullptr);
    ShowWindow(hwnd, show);
    MSG msg;
    // Compared with 0 because GetMessageA returns -1 on an error, which would otherwise count as
    // true.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
