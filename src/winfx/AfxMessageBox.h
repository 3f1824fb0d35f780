// The application's message box: the application title as caption.
#pragma once

#include <string>

// Shows the string-table entry `nIDPrompt`; returns the button pressed.
int AfxMessageBox(unsigned int nIDPrompt, unsigned int nType = 0, unsigned int nIDHelp = static_cast<unsigned int>(-1));
// The string-table entry `id`; empty when there is none.
std::string AfxResourceString(unsigned int id);
// Shows `pszText`; returns the button pressed.
int AfxMessageBox(const char *pszText, unsigned int nType = 0, unsigned int nIDHelp = 0);
