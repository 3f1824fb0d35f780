// Little-endian fields of the engine's file formats (patches, release
// manifests): read from a buffer without ever reading past its end, and
// appended to one; and the varints of the delta commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class Cursor {
public:
    Cursor(const uint8_t *data, size_t size) : m_p(data), m_left(size) {}
    [[nodiscard]] bool Bytes(void *out, size_t n)
    {
        if (n > m_left)
            return false;
        memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    template <typename T> [[nodiscard]] bool Le(T &v)
    {
        uint8_t b[sizeof(T)];
        if (!Bytes(b, sizeof b))
            return false;
        v = 0;
        for (size_t i = sizeof b; i-- > 0;)
            v = static_cast<T>((v << 8) | b[i]);
        return true;
    }
    [[nodiscard]] size_t Left() const { return m_left; }

private:
    const uint8_t *m_p;
    size_t m_left;
};

template <typename T> void PutLe(std::vector<uint8_t> &out, T v)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// LEB128: seven bits at a time, the lowest first.
inline void PutVarint(std::vector<uint8_t> &out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}
