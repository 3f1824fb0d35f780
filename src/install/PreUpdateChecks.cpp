/*
 * Decides whether an update may begin, asking in a fixed order and stopping at the first failure
 * with its message. A running program is the one failure the user can mend and retry.
 */
#include "PreUpdateChecks.h"

#include <sys/stat.h>

#include "AfxMessageBox.h"
#include "resource.h"

namespace {
const int kIdCancel = 2, kMbOk = 0, kMbOkCancel = 1;
}

int IsRegularFile(const CString &path)
{
    // The 64-bit status query: the 32-bit one fails on files over 2 GiB.
#if defined(_WIN32)
    struct _stati64 st;
    if (_stati64(path, &st) != 0)
        return 0;
#else
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
#endif
    return (st.st_mode & 0x4000) ? 0 : 1;
}

long long GetFreeDiskMB(const CString &installDir)
{
    CString root = installDir.Left(3);
    unsigned long long bytes = 0;
    if (!QueryFreeDiskBytes(root, bytes))
        return -1;
    // The shift rounds down: 1,572,864 bytes give 1.
    return static_cast<long long>(bytes >> 20);
}

int CheckInstallationOf(CString &installDir, int bBackup, int nBackupSpaceMB)
{
    if (installDir.IsEmpty() || installDir[installDir.GetLength() - 1] != '\\')
        installDir += '\\';
    if (!IsRegularFile(installDir + "vido32.exe")) {
        AfxMessageBox(IDS_NOT_INSTALLED, kMbOk);
        return 0;
    }
    // A failed query gives -1, which is below any need of 0 or more, so an unknown drive counts as
    // too little room.
    if (bBackup && GetFreeDiskMB(installDir) < nBackupSpaceMB) {
        AfxMessageBox(IDS_NO_DISK_SPACE, kMbOk);
        return 0;
    }
    // Each OK asks the system again.
    while (IsVantrellRunning()) {
        if (AfxMessageBox(IDS_PRODUCT_RUNNING, kMbOkCancel) == kIdCancel)
            return 0;
    }
    return 1;
}
