#include <string.h>

#include "MbcsText.h"

// The native build has only single-byte texts.
int FindLastBackslash(const char *text)
{
    const char *p = strrchr(text, '\\');
    return p ? static_cast<int>(p - text) : -1;
}

// The native build's texts are UTF-8 throughout.
std::string Utf8ToSystemText(const std::string &utf8) { return utf8; }
