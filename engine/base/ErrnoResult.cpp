/*
 * Sorts errno values into the engine's result codes, several sharing one code; a value not listed
 * becomes the general I/O error.
 */
#include "ErrnoResult.h"

#include <errno.h>

#include "patch_result.h"

int ResultFromErrno(int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT: return kPatchDiskFull;
    case EACCES:
    case EPERM: return kPatchAccessDenied;
    case ETXTBSY:
    case EBUSY: return kPatchFileInUse;
    case ELOOP: return kPatchLinkInPath;
    case ENOMEM: return kPatchOutOfMemory;
    case EEXIST: return kPatchLeftoverInTheWay;
    default: return kPatchIoError;
    }
}
