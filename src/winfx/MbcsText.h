// Character-wise searches in texts of the system's multi-byte (ANSI) code page.
#pragma once

// Byte index of the last backslash of `text` that is a character of its own,
// never the second byte of a double-byte character; -1 when there is none.
int FindLastBackslash(const char *text);

#include <string>

// `utf8` in the system's code page, for texts such as the log; characters
// the code page lacks become '?'.
std::string Utf8ToSystemText(const std::string &utf8);
