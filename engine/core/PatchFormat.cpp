/*
 * Reads and writes patches laid out as a 32-byte header, an index of entries, the payloads in one
 * run, and a SHA-256 of all that precedes it. ReadPatchIndex checks the header, the exact file
 * size and the checksum before ParseEntries takes the index apart through a Cursor. ParseEntries
 * then tests each entry by itself and the paths against one another. WritePatch lays the same
 * fields down in the same order, so a change to one side needs the same change in the other.
 */
#include "PatchFormat.h"

#include <algorithm>
#include <cstring>

#include "PathRules.h"
#include "patch_result.h"

bool MemorySource::ReadAt(uint64_t offset, void *buffer, size_t size)
{
    // Subtracting from m_size avoids an overflow that offset + size could have. With 100 bytes,
    // offset 90 and size 20, 20 > 10 is refused.
    if (offset > m_size || size > m_size - offset)
        return false;
    memcpy(buffer, m_data + offset, size);
    return true;
}

namespace {

// Reads little-endian fields from a buffer, refusing to read past its end.
class Cursor {
public:
    Cursor(const uint8_t *data, size_t size) : m_p(data), m_left(size) {}
    bool Bytes(void *out, size_t n)
    {
        if (n > m_left)
            return false;
        memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
        return true;
    }
    // Builds the value from the last byte down, whatever the machine's byte order: bytes 34 12
    // give 0x12, then 0x1234. When too few bytes are left, `v` and the position stay unchanged.
    template <typename T> bool Le(T &v)
    {
        uint8_t b[sizeof(T)];
        if (!Bytes(b, sizeof b))
            return false;
        v = 0;
        for (size_t i = sizeof b; i-- > 0;)
            v = static_cast<T>((v << 8) | b[i]);
        return true;
    }
    size_t Left() const { return m_left; }

private:
    const uint8_t *m_p;
    size_t m_left;
};

template <typename T> void PutLe(std::vector<uint8_t> &out, T v)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// Bytes of an entry without its path: 100. The first three fields (op, encoding, path length) take
// 4 and stand before the path, the other 96 after it.
constexpr size_t kEntryFixedSize = 1 + 1 + 2 + 8 + 32 + 8 + 32 + 8 + 8;

// Appends `count` entries to `index`, and may leave some there when it fails; ReadPatchIndex
// clears them. Payload offsets count from the start of the file, so `payloadStart` and
// `payloadEnd` do too.
int ParseEntries(Cursor &c, uint32_t count, uint64_t payloadStart, uint64_t payloadEnd, PatchIndex &index)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (c.Left() < kEntryFixedSize)
            return kPatchCorrupt;
        PatchEntry e;
        uint8_t op, enc;
        uint16_t pathLen;
        c.Le(op);
        c.Le(enc);
        c.Le(pathLen);
        if (pathLen == 0 || pathLen > kMaxPathBytes)
            return kPatchUnsafePath;
        e.path.resize(pathLen);
        if (!c.Bytes(&e.path[0], pathLen))
            return kPatchCorrupt;
        // The path may have used up bytes that the first check counted, so the 96 after it are
        // checked again. That is why the results of the reads below can be ignored.
        if (c.Left() < kEntryFixedSize - 4)
            return kPatchCorrupt;
        c.Le(e.oldSize);
        c.Bytes(e.oldHash.data(), 32);
        c.Le(e.newSize);
        c.Bytes(e.newHash.data(), 32);
        c.Le(e.payloadOffset);
        c.Le(e.payloadLength);

        // Checked as raw bytes, before the casts make enum values of them. `enc` is unsigned and
        // kEncNone is 0, so it needs no lower bound.
        if (op < kOpAdd || op > kOpDelete || enc > kEncDelta)
            return kPatchCorrupt;
        e.op = static_cast<PatchOp>(op);
        e.encoding = static_cast<PatchEncoding>(enc);
        // A deletion carries no data, an addition has no old file to apply a delta to and must be
        // full, and a replacement may be either.
        bool encodingFits = (e.op == kOpDelete && e.encoding == kEncNone) ||
                            (e.op == kOpAdd && e.encoding == kEncFull) ||
                            (e.op == kOpReplace && e.encoding != kEncNone);
        if (!encodingFits)
            return kPatchCorrupt;
        if (e.oldSize > kMaxFileSize || e.newSize > kMaxFileSize)
            return kPatchTooLarge;
        if (!IsSafeEntryPath(e.path))
            return kPatchUnsafePath;
        if (e.encoding == kEncNone) {
            // The offset is held to payloadEnd before it is subtracted from it, so the difference
            // cannot wrap. With a payload area from 132 to 232, offset 200 and length 40 fail, as
            // only 32 bytes remain.
            if (e.payloadLength != 0)
                return kPatchCorrupt;
        } else if (e.payloadOffset < payloadStart || e.payloadOffset > payloadEnd ||
                   e.payloadLength > payloadEnd - e.payloadOffset) {
            return kPatchTruncated;
        }
        index.entries.push_back(std::move(e));
    }
    std::vector<std::string> paths;
    paths.reserve(index.entries.size());
    for (const PatchEntry &e : index.entries)
        paths.push_back(e.path);
    size_t first, second;
    if (FindPathClash(paths, first, second))
        return kPatchDuplicatePath;
    // Bytes left over mean that the header's count and index size disagree.
    return c.Left() == 0 ? kPatchOk : kPatchCorrupt;
}

}  // namespace

int ReadPatchIndex(ByteSource &source, PatchIndex &index)
{
    index.entries.clear();
    const uint64_t size = source.Size();
    uint8_t header[kHeaderSize];
    // A file of 8 to 31 bytes fills only part of `header`. The magic can still be compared, and
    // the size check after it returns before the unfilled rest is used.
    if (size < sizeof kPatchMagic || !source.ReadAt(0, header, std::min<uint64_t>(size, kHeaderSize)))
        return size < sizeof kPatchMagic ? kPatchNotAPatch : kPatchFileUnreadable;
    if (memcmp(header, kPatchMagic, sizeof kPatchMagic) != 0)
        return kPatchNotAPatch;
    if (size < kHeaderSize + kTrailerSize)
        return kPatchTruncated;

    // The 24 bytes after the magic are exactly the five fields read below (2 + 2 + 4 + 8 + 8), so
    // none of these reads can fail.
    Cursor h(header + 8, kHeaderSize - 8);
    uint16_t version, flags;
    uint32_t count;
    uint64_t indexSize, payloadSize;
    h.Le(version);
    h.Le(flags);
    h.Le(count);
    h.Le(indexSize);
    h.Le(payloadSize);
    if (version != kPatchVersion)
        return kPatchBadVersion;
    if (flags != 0)
        return kPatchCorrupt;
    // These limits come before any use of the sizes: they keep the sum below from overflowing and
    // bound the memory taken for the index.
    if (count > kMaxEntries || indexSize > kMaxIndexSize || payloadSize > kMaxFileSize * 4)
        return kPatchTooLarge;
    const uint64_t expected = kHeaderSize + indexSize + payloadSize + kTrailerSize;
    if (size < expected)
        return kPatchTruncated;
    if (size > expected)
        return kPatchCorrupt;

    // The checksum covers everything before it; checked in bounded pieces.
    Sha256 sum;
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t at = 0; at < size - kTrailerSize;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - kTrailerSize - at));
        if (!source.ReadAt(at, chunk.data(), n))
            return kPatchFileUnreadable;
        sum.Update(chunk.data(), n);
        at += n;
    }
    Digest stored;
    if (!source.ReadAt(size - kTrailerSize, stored.data(), stored.size()))
        return kPatchFileUnreadable;
    if (sum.Final() != stored)
        return kPatchCorrupt;

    std::vector<uint8_t> raw(static_cast<size_t>(indexSize));
    if (indexSize > 0 && !source.ReadAt(kHeaderSize, raw.data(), raw.size()))
        return kPatchFileUnreadable;
    Cursor c(raw.data(), raw.size());
    const uint64_t payloadStart = kHeaderSize + indexSize;
    int r = ParseEntries(c, count, payloadStart, payloadStart + payloadSize, index);
    if (r != kPatchOk)
        index.entries.clear();
    return r;
}

// `payloads` must hold one element for each entry, in the same order, empty where there is no
// data. `entries` is a copy, so the offsets and lengths filled in do not reach the caller's list.
std::vector<uint8_t> WritePatch(std::vector<PatchEntry> entries, const std::vector<std::vector<uint8_t>> &payloads)
{
    uint64_t indexSize = 0;
    for (const PatchEntry &e : entries)
        indexSize += kEntryFixedSize + e.path.size();
    // Offsets depend on the whole index, so it is measured first. Paths of 5 and 7 bytes make an
    // index of 105 + 107 = 212, the first payload starts at 244, and if it has 10 bytes the second
    // starts at 254.
    uint64_t at = kHeaderSize + indexSize;
    uint64_t payloadSize = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].payloadLength = payloads[i].size();
        entries[i].payloadOffset = payloads[i].empty() ? 0 : at;
        at += payloads[i].size();
        payloadSize += payloads[i].size();
    }

    std::vector<uint8_t> out(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    PutLe<uint16_t>(out, kPatchVersion);
    PutLe<uint16_t>(out, 0);
    PutLe<uint32_t>(out, static_cast<uint32_t>(entries.size()));
    PutLe<uint64_t>(out, indexSize);
    PutLe<uint64_t>(out, payloadSize);
    for (const PatchEntry &e : entries) {
        out.push_back(e.op);
        out.push_back(e.encoding);
        PutLe<uint16_t>(out, static_cast<uint16_t>(e.path.size()));
        out.insert(out.end(), e.path.begin(), e.path.end());
        PutLe<uint64_t>(out, e.oldSize);
        out.insert(out.end(), e.oldHash.begin(), e.oldHash.end());
        PutLe<uint64_t>(out, e.newSize);
        out.insert(out.end(), e.newHash.begin(), e.newHash.end());
        PutLe<uint64_t>(out, e.payloadOffset);
        PutLe<uint64_t>(out, e.payloadLength);
    }
    // Must follow the order in which the offsets were given out above.
    for (const auto &p : payloads)
        out.insert(out.end(), p.begin(), p.end());
    Digest sum = Sha256Of(out.data(), out.size());
    out.insert(out.end(), sum.begin(), sum.end());
    return out;
}
