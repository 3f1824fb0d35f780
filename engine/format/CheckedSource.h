// The bytes of a patch file as they were checked. Its checksum pass
// (HashPrefix) reads the whole file once and keeps the SHA-256 of each chunk
// of it, 32 bytes a chunk; every later read takes the chunks it needs from
// the file again and gives their bytes only when they hash as they did in
// the pass. A file changed after its pass (by a program that sharing modes
// do not bind, or through another name of the file) fails the read that
// meets the change with kPatchChangedAfterCheck: the step never uses a byte
// that was not checked. Reads may come from several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BlockCache.h"
#include "PatchFormat.h"
#include "Sha256.h"

// Measured against the blocks of real patches (bench/check_chunks): a fifth
// of the median block's stored bytes or less, so that a block read costs
// little more than its own bytes; a patch file as large as it may be
// (kMaxPatchBytes) then has 2 MiB of hashes.
constexpr size_t kCheckChunkBytes = 64u << 10;
// Chunks a read ends in, kept for the next read, which starts there when it
// reads on in the same stream: one for each stream, and the index's and the
// checksum's.
constexpr size_t kCheckCacheChunks = 6;

// What a CheckedSource holds for a file of `fileBytes`: its chunks' hashes
// and the chunks it keeps.
inline uint64_t CheckedSourceBytes(uint64_t fileBytes)
{
    const uint64_t chunks = (fileBytes + kCheckChunkBytes - 1) / kCheckChunkBytes;
    return chunks * sizeof(Digest) + std::min<uint64_t>(chunks, kCheckCacheChunks) * kCheckChunkBytes;
}

class CheckedSource : public ByteSource {
public:
    explicit CheckedSource(ByteSource &file, size_t chunkBytes = kCheckChunkBytes,
                           size_t cacheChunks = kCheckCacheChunks);
    uint64_t Size() const override { return m_file.Size(); }
    // Before the pass, from the file as it is: only the header is read so,
    // to know what the pass covers, and read again after it.
    int ReadAt(uint64_t offset, void *buffer, size_t size) override;
    // The first call is the pass, which keeps the chunks' hashes; a later
    // one checks the file against them, as any read does.
    int HashPrefix(uint64_t end, Digest &digest) override;
    // The SHA-256 of the whole file as the pass read it; false before it.
    bool WholeHash(Digest &digest) const;

private:
    // The chunk's bytes into `room`, checked against its hash.
    int LoadChunk(uint64_t chunk, uint8_t *room);
    size_t ChunkSize(uint64_t chunk) const;

    ByteSource &m_file;
    const size_t m_chunkBytes;
    mutable std::mutex m_mutex;
    std::vector<Digest> m_chunks;
    bool m_passed = false;
    Digest m_whole{};
    Sha256 m_sha;
    BlockCache m_cache;
};
