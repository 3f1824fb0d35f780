/*
 * Hashes one buffer in a single call, through a temporary Sha256.
 */
#include "Sha256.h"

Digest Sha256Of(const void *data, size_t size)
{
    Sha256 h;
    h.Update(data, size);
    return h.Final();
}

