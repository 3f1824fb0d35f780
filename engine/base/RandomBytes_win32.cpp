/*
 * BCryptGenRandom returns an NTSTATUS, so zero is success; the null handle goes with the
 * system-preferred flag.
 */
#include "RandomBytes.h"

#include <windows.h>
#include <bcrypt.h>

bool RandomBytes(void *data, size_t size)
{
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
