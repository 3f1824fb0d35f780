/*
 * Answers the checks' two platform questions through Win32: free bytes come from cluster counts,
 * and a running program is known by a window of class VessaFrame.
 */
#include <windows.h>

#include "PreUpdateChecks.h"

bool QueryFreeDiskBytes(const char *root, unsigned long long &bytes)
{
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return false;
    // 64-bit product: never wraps around on large drives.
    bytes = static_cast<unsigned long long>(sectorsPerCluster) * bytesPerSector * freeClusters;
    return true;
}

bool IsVantrellRunning() { return FindWindowA("VessaFrame", nullptr) != nullptr; }
