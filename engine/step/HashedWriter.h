// The writer of a staged file that hashes what it writes on the step's hash
// lane.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FileSystem.h"
#include "Progress.h"
#include "Sha256.h"
#include "WorkerPool.h"
#include "patch_result.h"

// The decoder hands over many short pieces; the file gets few large writes,
// and the hash, on another thread, sees large pieces too, which it takes much
// faster. The writes stay on this thread, as every call on the tree does.
class HashedWriter {
public:
    // `buffers`: the step's, used again from file to file.
    HashedWriter(OutputFile &out, SerialLane &lane, Progress &progress, std::vector<std::vector<uint8_t>> &buffers);
    // The lane's tasks use this writer's hash and buffers.
    ~HashedWriter() { m_lane.Drain(); }

    int Write(const uint8_t *data, size_t size)
    {
        while (size > 0) {
            if (m_current->capacity() < kSize)
                m_current->reserve(kSize);
            size_t take = std::min(size, kSize - m_current->size());
            m_current->insert(m_current->end(), data, data + take);
            data += take;
            size -= take;
            if (m_current->size() == kSize)
                if (int r = Emit())
                    return r;
        }
        return kPatchOk;
    }

    // What was written so far: from the file, and from the buffer not yet
    // written to it.
    int ReadBack(uint64_t offset, uint8_t *data, size_t size)
    {
        if (offset > m_written + m_current->size() || size > m_written + m_current->size() - offset)
            return kPatchInternalError;
        if (offset < m_written) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_written - offset));
            if (int r = m_out.ReadAt(offset, data, n))
                return r;
            data += n;
            offset += n;
            size -= n;
        }
        if (size > 0)
            memcpy(data, m_current->data() + (offset - m_written), size);
        return kPatchOk;
    }

    // Writes what is left; `written` and `digest` are those of the whole file.
    int Finish(uint64_t &written, Digest &digest);

private:
    static constexpr size_t kSize = 1 << 20;
    static constexpr size_t kBuffers = 3;

    int Emit();

    OutputFile &m_out;
    SerialLane &m_lane;
    Progress &m_progress;
    Sha256 m_hash;
    std::vector<std::vector<uint8_t>> &m_free;
    std::vector<uint8_t> *m_current;
    size_t m_next = 0;
    uint64_t m_written = 0;
};
