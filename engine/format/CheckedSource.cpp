/*
 * Makes one pass over a file to hash its chunks, then checks later reads against those hashes.
 * HashPrefix fills m_chunks and sets m_passed; from then on ReadAt goes through LoadChunk,
 * straight into the caller's buffer or by way of the cache. One mutex guards the pass, the shared
 * hasher and the cache.
 */
#include "CheckedSource.h"

#include <algorithm>
#include <cstring>

#include "patch_result.h"

CheckedSource::CheckedSource(ByteSource &file, size_t chunkBytes, size_t cacheChunks)
    : m_file(file), m_chunkBytes(chunkBytes), m_cache(cacheChunks, chunkBytes)
{
}

size_t CheckedSource::ChunkSize(uint64_t chunk) const
{
    // The last chunk may be short; `chunk` must start within the file, or the subtraction wraps.
    return static_cast<size_t>(std::min<uint64_t>(m_chunkBytes, Size() - chunk * m_chunkBytes));
}

int CheckedSource::LoadChunk(uint64_t chunk, uint8_t *room)
{
    const size_t n = ChunkSize(chunk);
    if (int r = m_file.ReadAt(chunk * m_chunkBytes, room, n))
        return r;
    m_sha.Update(room, n);
    return m_sha.Final() == m_chunks[chunk] ? kPatchOk : kPatchChangedAfterCheck;
}

int CheckedSource::HashPrefix(uint64_t end, Digest &digest)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_passed) {
        // The base version calls this class's ReadAt, which takes the same mutex: holding it here
        // would deadlock.
        lock.unlock();
        return ByteSource::HashPrefix(end, digest);
    }
    const uint64_t size = Size();
    if (end > size)
        return kPatchFileUnreadable;
    const uint64_t count = (size + m_chunkBytes - 1) / m_chunkBytes;
    std::vector<Digest> chunks;
    chunks.reserve(static_cast<size_t>(count));
    std::vector<uint8_t> room(static_cast<size_t>(std::min<uint64_t>(m_chunkBytes, size)));
    // The whole file's hash goes on from the first part's where that ends.
    Sha256 prefix, whole;
    if (end == 0)
        whole.CopyFrom(prefix);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = k * m_chunkBytes;
        const size_t n = ChunkSize(k);
        if (int r = m_file.ReadAt(at, room.data(), n))
            return r;
        m_sha.Update(room.data(), n);
        chunks.push_back(m_sha.Final());
        // With 65536-byte chunks and `end` 100000, chunk 0 gives 65536 bytes to `prefix` and chunk
        // 1 gives 34464; `whole` then takes a copy of that state and hashes on from there.
        const size_t before = at < end ? static_cast<size_t>(std::min<uint64_t>(n, end - at)) : 0;
        if (before > 0) {
            prefix.Update(room.data(), before);
            if (at + before == end)
                whole.CopyFrom(prefix);
        }
        if (before < n)
            whole.Update(room.data() + before, n - before);
    }
    digest = prefix.Final();
    // Set only after the last read succeeds, so a failed pass leaves m_passed false and can be run
    // again.
    m_whole = whole.Final();
    m_chunks = std::move(chunks);
    m_passed = true;
    return kPatchOk;
}

int CheckedSource::ReadAt(uint64_t offset, void *buffer, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_passed)
        return m_file.ReadAt(offset, buffer, size);
    if (offset > Size() || size > Size() - offset)
        return kPatchFileUnreadable;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (uint64_t k = offset / m_chunkBytes; size > 0; ++k) {
        const size_t n = ChunkSize(k), from = static_cast<size_t>(offset - k * m_chunkBytes);
        // With 65536-byte chunks, 100000 bytes from offset 60000 are taken as 5536, 65536 and
        // 28928; only the middle piece skips the cache.
        const size_t take = std::min(n - from, size);
        // A chunk read whole is checked where it lands; one read in part
        // is kept, as the next block of a stream starts where one ends.
        if (take == n) {
            if (int r = LoadChunk(k, out))
                return r;
        } else {
            const uint8_t *data;
            if (int r = m_cache.Get(k, [&](uint8_t *room) { return LoadChunk(k, room); }, data))
                return r;
            memcpy(out, data + from, take);
        }
        out += take;
        offset += take;
        size -= take;
    }
    return kPatchOk;
}

bool CheckedSource::WholeHash(Digest &digest) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_passed)
        digest = m_whole;
    return m_passed;
}
