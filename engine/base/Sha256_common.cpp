#include "Sha256.h"

Digest Sha256Of(const void *data, size_t size)
{
    Sha256 h;
    h.Update(data, size);
    return h.Final();
}

std::string ToHex(const Digest &digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}
