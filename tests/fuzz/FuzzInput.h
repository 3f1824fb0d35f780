// A fuzzer's input read as the choices of a case: bytes and words while it
// lasts, zeros after; the rest of it as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t Word()
    {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    bool More() const { return m_at < m_size; }
    // What is not read yet, or a word of its own when nothing is left.
    std::string Rest() const
    {
        return m_at < m_size ? std::string(reinterpret_cast<const char *>(m_data + m_at), m_size - m_at) : "vantrell";
    }

private:
    const uint8_t *m_data;
    size_t m_size, m_at = 0;
};
