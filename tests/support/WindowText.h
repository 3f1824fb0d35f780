// Reading and pressing real windows from outside, as a person would.
#pragma once

#include <windows.h>

#include <string>

std::string TextOf(HWND hwnd);
std::string ClassNameOf(HWND hwnd);
// Clicks the button `id` of `dialog` (BM_CLICK); closes it when there is none.
void PressButton(HWND dialog, int id);
