#include "Win32Result.h"

#include <windows.h>
#include <winternl.h>

#include "patch_result.h"

int ResultFromWin32Error(unsigned long error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kPatchDiskFull;
    // Refused by the system (rights, a read-only file, a pending delete): not
    // a program holding the file.
    case ERROR_ACCESS_DENIED: return kPatchAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kPatchFileInUse;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kPatchOutOfMemory;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return kPatchLeftoverInTheWay;
    default: return kPatchIoError;
    }
}

int ResultFromNtStatus(long status)
{
    return ResultFromWin32Error(RtlNtStatusToDosError(status));
}
