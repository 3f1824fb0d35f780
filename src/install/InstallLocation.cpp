#include "InstallLocation.h"

#include <string.h>

#include "MbcsText.h"

const char kDefaultProgramPath[] = "C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe";

CString ApplyDirectoryRule(const char *programPath)
{
    int last = FindLastBackslash(programPath);
    if (last > 0)
        return CString(programPath, last + 1);
    return CString(programPath);
}

CString UnquoteRegisteredPath(const CString &value)
{
    if (value.IsEmpty() || value[0] != '"')
        return value;
    // A quote is never the second byte of a double-byte character.
    const char *inside = value.GetString() + 1;
    const char *close = strchr(inside, '"');
    return close ? CString(inside, static_cast<int>(close - inside)) : CString(inside);
}

CString TakePathBuffer(const char (&buffer)[kInstallPathBufferSize])
{
    // A stored text that fills the buffer has no terminating zero in it.
    const void *zero = memchr(buffer, '\0', sizeof buffer);
    size_t length = zero ? static_cast<size_t>(static_cast<const char *>(zero) - buffer) : sizeof buffer;
    return CString(buffer, static_cast<int>(length));
}
