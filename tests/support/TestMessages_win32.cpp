/*
 * Moves each handler to the heap and posts its address in a window message. The window procedure
 * runs and frees it, or DiscardTestMessages frees it without running it. Posting, dispatching and
 * discarding belong on one thread, since the count is a plain int.
 */
#include <windows.h>

#include "TestMessages.h"

// Real posted messages to a message-only window of the test thread.
namespace {

const UINT kRunHandler = WM_APP + 0x51;
int s_pending = 0;

LRESULT CALLBACK TestWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == kRunHandler) {
        auto *handler = reinterpret_cast<std::function<void()> *>(lParam);
        // Counted down first, so a handler that asks for the pending count does not find itself in
        // it.
        --s_pending;
        (*handler)();
        delete handler;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND TestWindow()
{
    // Made on first use; its messages go to the queue of the thread that made it.
    static HWND hwnd = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TestWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "VantrellTestMessages";
        RegisterClassA(&wc);
        return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return hwnd;
}

}  // namespace

void PostTestMessage(std::function<void()> handler)
{
    ++s_pending;
    PostMessageA(TestWindow(), kRunHandler, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(handler))));
}

int PendingTestMessages() { return s_pending; }

void DiscardTestMessages()
{
    MSG msg;
    // No window filter: other messages of the thread are taken out and dropped too.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == kRunHandler) {
            --s_pending;
            delete reinterpret_cast<std::function<void()> *>(msg.lParam);
        }
    }
}
