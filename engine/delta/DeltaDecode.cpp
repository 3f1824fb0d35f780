#include <algorithm>
#include <memory>

#include "CachedReader.h"
#include "Delta.h"
#include "FileSystem.h"
#include "PredictedOld.h"
#include "StepStreams.h"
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
        if (int r = Fill())
            return r;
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
    uint64_t Position() const { return m_pos; }
    uint64_t End() const { return m_end; }

    // The bytes past the position that its block holds, in place (Held).
    int Fill()
    {
        if (m_left > 0 || m_pos == m_end)
            return kPatchOk;
        return m_streams.Get(m_s, m_pos, static_cast<size_t>(std::min<uint64_t>(m_end - m_pos, ~size_t(0) >> 1)), m_p,
                             m_left, m_tick);
    }
    void Held(const uint8_t *&data, size_t &size) const
    {
        data = m_p;
        size = m_left;
    }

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

// Varint of a command, from `p` (`n` bytes) at `used`; false when the
// bytes end first or it is too long.
bool PeekVarint(const uint8_t *p, size_t n, size_t &used, uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64 && used < n; shift += 7) {
        const uint8_t b = p[used++];
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

// Tells the streams when the decoder will read what: the commands decoded
// and not yet run say exactly where the literals will be at each point of
// the output, and, copy by copy, about where the differences will be (they
// go with the bytes copied from the old file). A word every kMinBlockBytes
// of a stream gives each block at least one.
class NeedsAhead {
public:
    NeedsAhead(StepStreams &streams, const PatchEntry &e)
        : m_streams(streams),
          m_entry(e),
          m_litMark(e.partOffset[kStreamLiterals]),
          m_diffMark(e.partOffset[kStreamDifferences]),
          // Until copies tell: the differences spread over what is not literal.
          m_diffPerCopied(static_cast<double>(e.partLength[kStreamDifferences]) /
                          static_cast<double>(std::max<uint64_t>(1, e.newSize - std::min(e.newSize, e.partLength[kStreamLiterals]))))
    {
    }

    // At a command's start: looks at a few more of the commands in place
    // (a few KiB at a time, the whole block over the commands that follow);
    // returns a PatchResult (of reading them).
    int Look(PartReader &ctrl, const PartReader &lit, const PartReader &diff, uint64_t produced, uint64_t copied)
    {
        const uint64_t pos = ctrl.Position();
        if (pos > m_looked || !m_begun) {
            // Behind the decoder (a command across blocks): from where it is.
            m_begun = true;
            m_looked = pos;
            m_out = produced;
            m_litAt = lit.Position();
            m_copied = m_copiedBase = copied;
            m_diffBase = static_cast<double>(diff.Position());
            if (copied >= kLearnAfter)
                m_diffPerCopied = static_cast<double>(diff.Position() - m_entry.partOffset[kStreamDifferences]) /
                                  static_cast<double>(copied);
        }
        if (int r = ctrl.Fill())
            return r;
        const uint8_t *p;
        size_t n;
        ctrl.Held(p, n);
        size_t used = static_cast<size_t>(m_looked - pos);
        if (used >= n)
            return kPatchOk;
        const size_t limit = std::min(n, used + kLookBytes);
        m_litMark = std::max(m_litMark, m_litAt);
        for (;;) {
            uint64_t litLen, copyField, where;
            size_t at = used;
            if (!PeekVarint(p, limit, at, litLen) || !PeekVarint(p, limit, at, copyField) ||
                !PeekVarint(p, limit, at, where))
                break;
            used = at;
            // Only what the part holds: the decoder refuses the rest.
            litLen = std::min(litLen, lit.End() - m_litAt);
            for (; m_litMark < m_litAt + litLen; m_litMark = (m_litMark / kStep + 1) * kStep)
                m_streams.Expect(m_entry, kStreamLiterals, m_litMark, m_out + (m_litMark - m_litAt));
            m_litAt += litLen;
            m_out += litLen;
            const uint64_t copyLen = std::min<uint64_t>(copyField >> 1, m_entry.newSize);
            if ((copyField & 1) == 0 && copyLen > 0) {
                const double from = DiffAt();
                m_copied += copyLen;
                const double to = DiffAt();
                for (; static_cast<double>(m_diffMark) < to && m_diffMark < diff.End();
                     m_diffMark = (m_diffMark / kStep + 1) * kStep)
                    if (static_cast<double>(m_diffMark) >= from)
                        m_streams.Expect(
                            m_entry, kStreamDifferences, m_diffMark,
                            m_out + static_cast<uint64_t>((static_cast<double>(m_diffMark) - from) / m_diffPerCopied));
            }
            m_out += copyLen;
        }
        m_looked = pos + used;
        // The next block of commands is wanted once these are run.
        if (limit == n && m_toldNext != pos + n && pos + n < ctrl.End()) {
            m_toldNext = pos + n;
            m_streams.Expect(m_entry, kStreamCommands, pos + n, m_out);
        }
        return kPatchOk;
    }

private:
    static constexpr uint64_t kStep = kMinBlockBytes;
    // Commands looked at in one go: a gap between ticks of a few
    // microseconds.
    static constexpr size_t kLookBytes = 4u << 10;
    // Bytes copied from the old file before their differences say how
    // densely they go with them.
    static constexpr uint64_t kLearnAfter = 1u << 20;

    double DiffAt() const { return m_diffBase + m_diffPerCopied * static_cast<double>(m_copied - m_copiedBase); }

    StepStreams &m_streams;
    const PatchEntry &m_entry;
    bool m_begun = false;
    // Where the commands looked at end, and what the decoder will have made
    // and read by then.
    uint64_t m_looked = 0, m_out = 0, m_litAt = 0, m_copied = 0;
    uint64_t m_copiedBase = 0;
    double m_diffBase = 0;
    uint64_t m_litMark, m_diffMark;
    uint64_t m_toldNext = 0;
    double m_diffPerCopied;
};

// Copies read the old file in short pieces, jumping about it: from views
// mapped of it, each page is read once however often copies come back to it.
// Where the file cannot be mapped, through a cache of small blocks. (Larger
// blocks read more of what code moved between versions never uses.)
class OldReader {
public:
    // No more room than the file needs: a step may go through many small files.
    OldReader(InputFile &file, const WorkTick &tick)
        : m_file(file),
          m_views(file.MapViews()),
          m_read([this](uint64_t offset, uint8_t *data, size_t size) {
              return m_file.ReadAt(offset, data, size) ? kPatchOk : kPatchIoError;
          }),
          m_cache(m_read, m_views ? 0 : static_cast<size_t>(std::min<uint64_t>(kSlots, file.Size() / kBlock + 1)),
                  static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(file.Size(), 1))),
                  CachedReader::Ends::Fixed, &tick)
    {
    }

    int Read(uint64_t offset, uint8_t *dst, size_t n)
    {
        if (m_views)
            return m_views->CopyAt(offset, dst, n);
        return m_cache.Read(offset, dst, n, m_file.Size());
    }

private:
    static constexpr size_t kBlock = 16 << 10;
    static constexpr size_t kSlots = 256;

    InputFile &m_file;
    std::unique_ptr<FileViews> m_views;
    const ReadBack m_read;
    CachedReader m_cache;
};

// What the step has written of the new file, read back from the staged file:
// a copy of a function the new file keeps twice is mostly followed by copies
// of its neighbours.
constexpr size_t kWrittenBlock = 16 << 10;
constexpr size_t kWrittenSlots = 16;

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
    NeedsAhead ahead(streams, e);

    OldReader oldReader(*old, tick);
    // A code delta reads the old file as predicted by the code map, which
    // its commands part starts with.
    const OldRead readOld = [&oldReader](uint64_t at, uint8_t *dst, size_t n) { return oldReader.Read(at, dst, n); };
    std::unique_ptr<PredictedOld> predicted;
    if (e.encoding == kEncCode)
        if (int r = PredictedOld::Open(readOld, e.baseSize, [&ctrl](uint8_t &b) { return ctrl.Byte(b); },
                                       e.partLength[kStreamCommands], tick, predicted))
            return r;
    CachedReader newReader(written, kWrittenSlots, kWrittenBlock, CachedReader::Ends::Growing, nullptr);
    std::vector<uint8_t> a(static_cast<size_t>(std::min<uint64_t>(kChunk, e.newSize + 1)));
    uint64_t produced = 0;
    uint64_t oldPos = 0, copied = 0;
    while (produced < e.newSize) {
        if (!tick())
            return kPatchCancelled;
        if (int r = ahead.Look(ctrl, lit, diffPart, produced, copied))
            return r;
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
        copied += copyLen;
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
