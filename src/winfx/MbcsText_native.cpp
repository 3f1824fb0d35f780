#include <string.h>

#include "MbcsText.h"

// The native build has only single-byte texts.
int FindLastBackslash(const char *text)
{
    const char *p = strrchr(text, '\\');
    return p ? static_cast<int>(p - text) : -1;
}
