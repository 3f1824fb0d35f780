// Small reads of an image's bytes served from a buffer that is refilled
// ahead of them: the headers and relocation tables are read field by field.
#pragma once

#include <algorithm>
#include <vector>

#include "CodeRefs.h"
#include "patch_result.h"

class ChunkReader {
public:
    explicit ChunkReader(ImageBytes &bytes, uint32_t chunk = 64 * 1024) : m_bytes(bytes), m_buf(chunk) {}
    // `n` bytes at `offset`, which the caller knows are in the file (n at
    // most the chunk); null when the read fails (Result() says how).
    const uint8_t *At(uint64_t offset, uint32_t n)
    {
        if (offset < m_begin || offset + n > m_end) {
            m_begin = offset;
            m_end = std::min(m_bytes.Size(), offset + m_buf.size());
            if ((m_result = m_bytes.Read(m_begin, m_buf.data(), static_cast<size_t>(m_end - m_begin))) != kPatchOk) {
                m_begin = m_end = 0;
                return nullptr;
            }
        }
        return m_buf.data() + (offset - m_begin);
    }
    int Result() const { return m_result; }

private:
    ImageBytes &m_bytes;
    std::vector<uint8_t> m_buf;
    uint64_t m_begin = 0, m_end = 0;
    int m_result = kPatchOk;
};

inline uint16_t Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t Le32At(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Le64(const uint8_t *p)
{
    return static_cast<uint64_t>(Le32At(p)) | static_cast<uint64_t>(Le32At(p + 4)) << 32;
}
