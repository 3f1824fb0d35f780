#include <windows.h>

#include "PatchCallback.h"

void PumpMessages()
{
    // No dialog keys and no accelerators: each message is only translated and
    // dispatched, so Esc does not become a cancel while a step runs.
    MSG msg;
    for (int count = 10; count > 0; --count) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            return;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
