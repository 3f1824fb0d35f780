// The demo product's program file: a small Vantrell main window of class
// "VessaFrame". Each release and edition is built from this file with its own
// VIDO_RELEASE and VIDO_PRO, so releases differ the way rebuilt code does.
#include <windows.h>

#include <stdio.h>

#ifndef VIDO_RELEASE
// Used when the build sets no release. The number also decides how many features the window lists.
#define VIDO_RELEASE 6
#endif
#ifndef VIDO_PRO
#define VIDO_PRO 0
#endif

namespace {

// The order matters: release n lists the first n, so a new feature belongs at the end, and the
// limit of 8 in Paint must grow with it.
const char *const kFeatures[] = {
    "Vessa map view",    "Level editor",     "Route planner",   "Terrain shading", "Print preview",
    "Network play",      "River tools",      "Level tables",
};

void Paint(HWND hwnd)
{
    // BeginPaint also marks the window as drawn; without it WM_PAINT would keep coming.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    char line[128];
    int y = 12;
    snprintf(line, sizeof line, "Vantrell%s, release %d", VIDO_PRO ? " Pro" : "", VIDO_RELEASE);
    TextOutA(dc, 12, y, line, lstrlenA(line));
    y += 24;
    // Release 6 lists six lines, and a release above 8 still lists eight. In Pro the odd places
    // are marked, starting with "Level editor".
    for (int i = 0; i < VIDO_RELEASE && i < 8; ++i) {
        snprintf(line, sizeof line, "- %s%s", kFeatures[i], VIDO_PRO && i % 2 ? " (Pro)" : "");
        TextOutA(dc, 24, y, line, lstrlenA(line));
        y += 18;
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_DESTROY:
        // Makes GetMessageA return 0, which ends the loop in WinMain.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour as a brush only with 1 added.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "VessaFrame";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "VessaFrame", VIDO_PRO ? "Vantrell Pro" : "Vantrell", WS_OVERLAPPEDWINDOW, 60, 60,
                                520, 360, nullptr, nullptr, instance, nullptr);
    ShowWindow(hwnd, show);
    MSG msg;
    // Above 0 rather than nonzero, since GetMessageA returns -1 on an error.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
