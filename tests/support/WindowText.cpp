/*
 * Reads and presses windows, mostly through sent messages, which wait until the window's thread
 * has handled them.
 */
#include "WindowText.h"

std::string TextOf(HWND hwnd)
{
    if (hwnd == nullptr)
        return std::string();
    // WM_GETTEXT works across threads and processes, unlike GetWindowText on
    // another process's controls.
    LRESULT n = SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
    // One byte more than the text, for the terminator WM_GETTEXT writes; the resize below drops it
    // again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    n = SendMessageA(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string ClassNameOf(HWND hwnd)
{
    // Stays empty if the call fails; a longer name is cut to 255 characters.
    char name[256] = "";
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

void PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr)
        SendMessageA(button, BM_CLICK, 0, 0);
    else
        PostMessageA(dialog, WM_COMMAND, id, 0);
}
