#include <windows.h>

#include "MbcsText.h"

int FindLastBackslash(const char *text)
{
    int last = -1;
    for (const char *p = text; *p != '\0'; p = CharNextExA(CP_ACP, p, 0)) {
        if (*p == '\\')
            last = static_cast<int>(p - text);
    }
    return last;
}
