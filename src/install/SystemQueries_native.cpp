#include <sys/statvfs.h>

#include "PreUpdateChecks.h"

bool QueryFreeDiskBytes(const char *root, unsigned long long &bytes)
{
    struct statvfs st;
    if (statvfs(root, &st) != 0)
        return false;
    bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return true;
}

// No windows natively: Vantrell's main window cannot be looked for.
bool IsVantrellRunning() { return false; }
