// The updater that holds the lock, as a second one finds it: by the image
// its process runs, never by a window's title.
#pragma once

#include <windows.h>

struct OtherUpdater {
    bool running = false;     // a process of VantrellPatch.exe other than this one
    HWND window = nullptr;    // its top-level window, or null while it has none
    HWND popup = nullptr;     // what of it the user works with: the window or its last active popup
};

// Looks for another updater, waiting up to `waitMs` for the window of one
// that is still starting. Of several, the one started first.
OtherUpdater FindOtherUpdater(DWORD waitMs);

// Puts its window and popup in front of every other program's windows,
// without waiting for it: it may be busy in a step.
void RaiseOtherUpdater(const OtherUpdater &other);
