#include <algorithm>
#include <cstring>
#include <memory>

#include "BlockCache.h"
#include "Delta.h"
#include "FileSystem.h"
#include "PredictedOld.h"
#include "StepStreams.h"
#include "WrittenReader.h"
#include "patch_result.h"

namespace {

constexpr size_t kChunk = 1 << 16;

// An entry's part of one stream, read forward, never past its end.
class PartReader {
public:
    PartReader(StepStreams &streams, const PatchEntry &e, int s, const WorkTick &tick)
        : m_streams(streams), m_s(s), m_pos(e.partOffset[s]), m_end(e.partOffset[s] + e.partLength[s]), m_tick(tick)
    {
    }

    // Up to `want` bytes in place; `shortResult` when the part ends first.
    int Span(size_t want, const uint8_t *&data, size_t &got, int shortResult)
    {
        if (m_pos == m_end)
            return shortResult;
        want = static_cast<size_t>(std::min<uint64_t>(want, m_end - m_pos));
        if (m_left == 0) {
            if (int r = m_streams.Get(m_s, m_pos, static_cast<size_t>(std::min<uint64_t>(m_end - m_pos, ~size_t(0) >> 1)),
                                      m_p, m_left, m_tick))
                return r;
        }
        data = m_p;
        got = std::min(want, m_left);
        m_p += got;
        m_left -= got;
        m_pos += got;
        return kPatchOk;
    }

    int Byte(uint8_t &b)
    {
        const uint8_t *p;
        size_t n;
        if (int r = Span(1, p, n, kPatchBadDelta))
            return r;
        b = *p;
        return kPatchOk;
    }

    int Varint(uint64_t &v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (int r = Byte(b))
                return r;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return kPatchOk;
        }
        return kPatchBadDelta;
    }

    bool AtEnd() const { return m_pos == m_end; }

private:
    StepStreams &m_streams;
    int m_s;
    uint64_t m_pos, m_end;
    const WorkTick &m_tick;
    const uint8_t *m_p = nullptr;
    size_t m_left = 0;
};

// The difference stream: zero runs as their length, each followed by one
// non-zero byte (the last run may end the stream without one). Added onto
// the old bytes in place: a zero run costs nothing.
class DiffReader {
public:
    explicit DiffReader(PartReader &in) : m_in(in) {}

    int AddTo(uint8_t *dst, size_t n)
    {
        while (n > 0) {
            if (m_zeros > 0) {
                size_t take = static_cast<size_t>(std::min<uint64_t>(m_zeros, n));
                dst += take;
                n -= take;
                m_zeros -= take;
                continue;
            }
            if (m_literalNext) {
                uint8_t b;
                if (int r = m_in.Byte(b))
                    return r;
                *dst++ += b;
                --n;
                m_literalNext = false;
                continue;
            }
            if (int r = m_in.Varint(m_zeros))
                return r;
            m_literalNext = true;
        }
        return kPatchOk;
    }

    bool AtEnd() const { return m_zeros == 0 && m_in.AtEnd(); }

private:
    PartReader &m_in;
    uint64_t m_zeros = 0;
    bool m_literalNext = false;
};

// Copies read the old file in short pieces, jumping about it: from views
// mapped of it, each page is read once however often copies come back to it.
// Where the file cannot be mapped, a cache of small blocks, the least
// recently used one replaced, turns them into few reads. (Larger blocks read
// more of what code moved between versions never uses.)
class OldReader {
public:
    // No more room than the file needs: a step may go through many small files.
    OldReader(InputFile &file, const WorkTick &tick)
        : m_file(file),
          m_tick(tick),
          m_views(file.MapViews()),
          m_cache(m_views ? 0 : static_cast<size_t>(std::min<uint64_t>(kSlots, file.Size() / kBlock + 1)),
                  static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(file.Size(), 1))))
    {
    }

    int Read(uint64_t offset, uint8_t *dst, size_t n)
    {
        if (m_views)
            return m_views->CopyAt(offset, dst, n);
        while (n > 0) {
            uint64_t block = offset / kBlock;
            uint64_t start = block * kBlock;
            if (start >= m_file.Size())
                return kPatchIoError;
            size_t have = static_cast<size_t>(std::min<uint64_t>(kBlock, m_file.Size() - start));
            const uint8_t *data;
            auto load = [&](uint8_t *room) {
                // Copies that jump between more places than the cache holds
                // read a block per byte: each read is work the caller may stop.
                if (!m_tick())
                    return kPatchCancelled;
                return m_file.ReadAt(start, room, have) ? kPatchOk : kPatchIoError;
            };
            if (int r = m_cache.Get(block, load, data))
                return r;
            size_t from = static_cast<size_t>(offset - start);
            if (from >= have)
                return kPatchIoError;
            size_t take = std::min(n, have - from);
            memcpy(dst, data + from, take);
            dst += take;
            offset += take;
            n -= take;
        }
        return kPatchOk;
    }

private:
    static constexpr size_t kBlock = 16 << 10;
    static constexpr size_t kSlots = 256;

    InputFile &m_file;
    const WorkTick &m_tick;
    std::unique_ptr<FileViews> m_views;
    BlockCache m_cache;
};

// Passes `count` bytes of a part to the sink, in place.
int PassOn(PartReader &in, uint64_t count, const ByteSink &sink, const WorkTick &tick, int shortResult)
{
    for (uint64_t left = count; left > 0;) {
        if (!tick())
            return kPatchCancelled;
        const uint8_t *p;
        size_t n;
        if (int r = in.Span(static_cast<size_t>(std::min<uint64_t>(left, kChunk)), p, n, shortResult))
            return r;
        if (int r = sink(p, n))
            return r;
        left -= n;
    }
    return kPatchOk;
}

int DecodeFull(StepStreams &streams, const PatchEntry &e, const ByteSink &sink, const WorkTick &tick)
{
    PartReader in(streams, e, kStreamWhole, tick);
    if (e.partLength[kStreamWhole] != e.newSize)
        return kPatchCorrupt;
    if (int r = PassOn(in, e.newSize, sink, tick, kPatchCorrupt))
        return r;
    return in.AtEnd() ? kPatchOk : kPatchCorrupt;
}

int DecodeDelta(StepStreams &streams, const PatchEntry &e, InputFile *old, const ByteSink &sink,
                const ReadBack &written, const WorkTick &tick)
{
    if (old == nullptr || old->Size() != e.baseSize)
        return kPatchBadDelta;
    PartReader ctrl(streams, e, kStreamCommands, tick);
    PartReader diffPart(streams, e, kStreamDifferences, tick);
    DiffReader diff(diffPart);
    PartReader lit(streams, e, kStreamLiterals, tick);

    OldReader oldReader(*old, tick);
    // A code delta reads the old file as predicted by the code map, which
    // its commands part starts with.
    const OldRead readOld = [&oldReader](uint64_t at, uint8_t *dst, size_t n) { return oldReader.Read(at, dst, n); };
    std::unique_ptr<PredictedOld> predicted;
    if (e.encoding == kEncCode)
        if (int r = PredictedOld::Open(readOld, e.baseSize, [&ctrl](uint8_t &b) { return ctrl.Byte(b); },
                                       e.partLength[kStreamCommands], tick, predicted))
            return r;
    WrittenReader newReader(written);
    std::vector<uint8_t> a(static_cast<size_t>(std::min<uint64_t>(kChunk, e.newSize + 1)));
    uint64_t produced = 0;
    uint64_t oldPos = 0;
    while (produced < e.newSize) {
        if (!tick())
            return kPatchCancelled;
        uint64_t litLen, copyField, where;
        if (int r = ctrl.Varint(litLen))
            return r;
        if (int r = ctrl.Varint(copyField))
            return r;
        if (int r = ctrl.Varint(where))
            return r;
        const bool fromNew = (copyField & 1) != 0;
        const uint64_t copyLen = copyField >> 1;
        // Every command makes at least one byte, so their number, and the
        // work, is bounded by newSize whatever the command stream holds.
        if (litLen == 0 && copyLen == 0)
            return kPatchBadDelta;
        if (litLen > e.newSize - produced)
            return kPatchBadDelta;
        if (int r = PassOn(lit, litLen, sink, tick, kPatchBadDelta))
            return r;
        produced += litLen;
        if (copyLen > e.newSize - produced)
            return kPatchBadDelta;

        if (fromNew) {
            // Only bytes written before the copy starts: it never reads what
            // it writes itself.
            if (copyLen == 0 || where < copyLen || where > produced)
                return kPatchBadDelta;
            for (uint64_t from = produced - where, left = copyLen; left > 0;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, a.size()));
                if (int r = newReader.Read(from, a.data(), n, produced))
                    return r;
                if (int r = sink(a.data(), n))
                    return r;
                from += n;
                produced += n;
                left -= n;
            }
            continue;
        }
        int64_t seek = static_cast<int64_t>(where >> 1) ^ -static_cast<int64_t>(where & 1);
        if (seek < 0 ? static_cast<uint64_t>(-(seek + 1)) + 1 > oldPos
                     : static_cast<uint64_t>(seek) > e.baseSize - oldPos)
            return kPatchBadDelta;
        oldPos += static_cast<uint64_t>(seek);
        if (copyLen > e.baseSize - oldPos)
            return kPatchBadDelta;
        for (uint64_t left = copyLen; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, a.size()));
            if (int r = predicted ? predicted->Read(oldPos, a.data(), n) : oldReader.Read(oldPos, a.data(), n))
                return r;
            if (int r = diff.AddTo(a.data(), n))
                return r;
            if (int r = sink(a.data(), n))
                return r;
            oldPos += n;
            left -= n;
        }
        produced += copyLen;
    }
    return ctrl.AtEnd() && diff.AtEnd() && lit.AtEnd() ? kPatchOk : kPatchBadDelta;
}

}  // namespace

int DecodeEntry(StepStreams &streams, const PatchEntry &entry, InputFile *oldFile, const ByteSink &sink,
                const ReadBack &written, const WorkTick &tick)
{
    switch (entry.encoding) {
    case kEncFull: return DecodeFull(streams, entry, sink, tick);
    case kEncDelta:
    case kEncCode: return DecodeDelta(streams, entry, oldFile, sink, written, tick);
    case kEncNone: break;
    }
    return kPatchCorrupt;
}
