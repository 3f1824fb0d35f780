/*
 * Gathers a file's bytes over repeated reads until none come or the buffer is full.
 */
#include "SealRead_win32.h"

#include "Win32Result.h"
#include "patch_result.h"

int ReadSealBytes(HANDLE seal, std::vector<uint8_t> &bytes)
{
    DWORD got = 0, total = 0;
    while (total < bytes.size()) {
        if (!ReadFile(seal, bytes.data() + total, static_cast<DWORD>(bytes.size()) - total, &got, nullptr))
            return ResultFromWin32Error(GetLastError());
        if (got == 0)
            break;
        total += got;
    }
    // HoldReleaseFolder passes one byte more than kSealMaxBytes, so an oversized seal shows by its
    // length.
    bytes.resize(total);
    return kPatchOk;
}
