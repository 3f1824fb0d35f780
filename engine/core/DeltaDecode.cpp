/*
 * Turns one patch payload back into the bytes of a new file and hands them to a sink in order.
 * DecodePayload picks the way by encoding: a full payload is one compressed stream passed through,
 * a delta is a table of three lengths followed by the command, difference and literal streams.
 * DecodeDelta takes one command at a time, sends its literals through PassOn, then adds difference
 * bytes to old bytes fetched by OldReader. The sink has already received data when a later error
 * shows, so nothing but kPatchOk means the output is complete.
 */
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Delta.h"
#include "FileSystem.h"
#include "patch_result.h"

namespace {

// 64 KiB, for both buffers of each StreamReader and for the pieces given to the sink: a delta
// holds six in its three readers and two more of its own.
constexpr size_t kChunk = 1 << 16;

// Streams one compressed frame out of a range of the patch.
class StreamReader {
public:
    // A failed set-up is not reported here: m_ok stays false, and the first Read or AtEnd returns
    // false.
    StreamReader(ByteSource &src, uint64_t offset, uint64_t length)
        : m_src(src), m_pos(offset), m_end(offset + length), m_in(kChunk), m_out(kChunk)
    {
        uint8_t property;
        // Even a stream of no bytes has its property byte and an end marker, so a range of length
        // 0 is refused like a broken one.
        if (length == 0 || !src.ReadAt(offset, &property, 1))
            return;
        ++m_pos;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, &property, 1) != LZMA_OK)
            return;
        auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
        // The size comes from the patch and the decoder allocates that much, so it is checked
        // before the decoder is set up.
        m_ok = options->dict_size <= kStreamDictMax && lzma_raw_decoder(&m_z, filters) == LZMA_OK;
        // liblzma allocated the options with malloc, as the allocator passed is null; the decoder
        // no longer needs them once it is set up.
        free(options);
    }
    // Also right when the set-up stopped early: lzma_end accepts a stream that is still
    // LZMA_STREAM_INIT.
    ~StreamReader() { lzma_end(&m_z); }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Exactly `n` bytes, or false.
    bool Read(uint8_t *dst, size_t n)
    {
        // A request may span several refills. On failure, part of dst may already be written.
        while (n > 0) {
            if (m_outPos == m_outLen && !Fill())
                return false;
            size_t take = std::min(n, m_outLen - m_outPos);
            memcpy(dst, m_out.data() + m_outPos, take);
            m_outPos += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    bool ReadVarint(uint64_t &v)
    {
        v = 0;
        // Seven bits a byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. The shift ends at
        // 63, so a tenth byte that still asks for another is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!Read(&b, 1))
                return false;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }

    // True when the stream has ended and every byte of the range was consumed.
    bool AtEnd()
    {
        if (m_outPos < m_outLen)
            return false;
        // The last data byte can be out before the end marker has been decoded, so the decoder
        // runs on. If that yields more data, the test below fails.
        if (!m_ended)
            Fill();
        return m_ended && m_outPos == m_outLen && m_z.avail_in == 0 && m_pos == m_end;
    }

private:
    bool Fill()
    {
        // True means at least one new byte in m_out. An error clears m_ok for good, so every later
        // call fails as well.
        if (!m_ok || m_ended)
            return false;
        m_outPos = m_outLen = 0;
        while (m_outLen == 0) {
            // More input only once the decoder has handed out all it holds.
            if (m_z.avail_in == 0 && !m_outputPending) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, m_end - m_pos));
                // Nothing left in the range although the decoder wants more: the stream was cut
                // before its end marker.
                if (n == 0 || !m_src.ReadAt(m_pos, m_in.data(), n)) {
                    m_ok = false;
                    return false;
                }
                m_pos += n;
                m_z.next_in = m_in.data();
                m_z.avail_in = n;
            }
            m_z.next_out = m_out.data();
            m_z.avail_out = m_out.size();
            lzma_ret r = lzma_code(&m_z, LZMA_RUN);
            m_outLen = m_out.size() - m_z.avail_out;
            // A full output buffer may leave more inside the decoder. Without this flag, a stream
            // whose input is all consumed would be taken for cut short.
            m_outputPending = m_z.avail_out == 0;
            if (r == LZMA_STREAM_END) {
                m_ended = true;
                // The last bytes may arrive together with the end: they are still handed out, and
                // the next Fill returns false.
                return m_outLen > 0;
            }
            if (r != LZMA_OK) {
                m_ok = false;
                return false;
            }
        }
        return true;
    }

    ByteSource &m_src;
    // The next patch byte to fetch, and the first one past the range.
    uint64_t m_pos, m_end;
    std::vector<uint8_t> m_in, m_out;
    lzma_stream m_z = LZMA_STREAM_INIT;
    bool m_ok = false;
    bool m_ended = false;
    bool m_outputPending = false;
    size_t m_outPos = 0, m_outLen = 0;
};

// The difference stream: zero runs as their length, each followed by one
// non-zero byte (the last run may end the stream without one).
class DiffReader {
public:
    explicit DiffReader(StreamReader &in) : m_in(in) {}

    // The state lasts between calls, so a run may be split over several reads. The stream 3, 5, 2
    // gives 0 0 0 5 0 0; two non-zero bytes in a row, 5 7, are stored as 0, 5, 0, 7.
    bool Read(uint8_t *dst, size_t n)
    {
        while (n > 0) {
            // Zeros go first: reading a run length sets m_literalNext too, and that byte comes
            // after the run.
            if (m_zeros > 0) {
                size_t take = static_cast<size_t>(std::min<uint64_t>(m_zeros, n));
                memset(dst, 0, take);
                dst += take;
                n -= take;
                m_zeros -= take;
                continue;
            }
            if (m_literalNext) {
                if (!m_in.Read(dst, 1))
                    return false;
                m_literalNext = false;
                ++dst;
                --n;
                continue;
            }
            if (!m_in.ReadVarint(m_zeros))
                return false;
            m_literalNext = true;
        }
        return true;
    }

    // m_literalNext may still be set, since the last run needs no byte after it.
    bool AtEnd() { return m_zeros == 0 && m_in.AtEnd(); }

private:
    StreamReader &m_in;
    uint64_t m_zeros = 0;
    bool m_literalNext = false;
};

// Copies read the old file in short pieces, mostly close to the last ones:
// a small cache of aligned blocks turns them into few reads.
class OldReader {
public:
    // No more room than the file needs: a step may go through many small files.
    OldReader(InputFile &file, const WorkTick &tick)
        : m_file(file),
          m_tick(tick),
          m_slots(static_cast<size_t>(std::min<uint64_t>(kSlots, file.Size() / kBlock + 1))),
          m_data(new uint8_t[m_slots * kBlock]),
          m_tags(m_slots, kEmpty)
    {
    }

    // Block b can sit in slot b % m_slots and nowhere else. With three slots or more, offset 40000
    // is in block 2, which starts at 32768: 7232 bytes in, with up to 9152 to take before the next
    // block.
    int Read(uint64_t offset, uint8_t *dst, size_t n)
    {
        while (n > 0) {
            uint64_t block = offset / kBlock;
            size_t slot = static_cast<size_t>(block % m_slots);
            uint8_t *data = m_data.get() + slot * kBlock;
            uint64_t start = block * kBlock;
            if (start >= m_file.Size())
                return kPatchIoError;
            size_t have = static_cast<size_t>(std::min<uint64_t>(kBlock, m_file.Size() - start));
            if (m_tags[slot] != block) {
                // Copies that jump between blocks sharing a slot read a whole
                // block per byte: each read is work the caller may stop.
                if (!m_tick())
                    return kPatchCancelled;
                m_tags[slot] = kEmpty;  // until the read succeeds
                if (!m_file.ReadAt(start, data, have))
                    return kPatchIoError;
                m_tags[slot] = block;
            }
            size_t from = static_cast<size_t>(offset - start);
            // Past the end of a short last block; have - from would wrap around below.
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
    // No block has this number: a 64-bit offset divided by kBlock stays at or below 2^50.
    static constexpr uint64_t kEmpty = ~0ull;
    InputFile &m_file;
    const WorkTick &m_tick;
    // Must stay declared before m_data and m_tags: members are initialised in this order, and both
    // are sized from it.
    size_t m_slots;
    std::unique_ptr<uint8_t[]> m_data;  // not cleared: every block is read before use
    std::vector<uint64_t> m_tags;
};

// Passes `count` bytes of a stream to the sink through `buf`; `shortResult`
// when the stream ends first.
int PassOn(StreamReader &in, uint64_t count, std::vector<uint8_t> &buf, const ByteSink &sink, const WorkTick &tick,
           int shortResult)
{
    // A count of 0 succeeds without touching the stream. A non-zero result from the sink stops the
    // loop and is returned unchanged.
    for (uint64_t left = count; left > 0;) {
        if (!tick())
            return kPatchCancelled;
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        if (!in.Read(buf.data(), n))
            return shortResult;
        if (int r = sink(buf.data(), n))
            return r;
        left -= n;
    }
    return kPatchOk;
}

int DecodeFull(ByteSource &patch, const PatchEntry &e, const ByteSink &sink, const WorkTick &tick)
{
    StreamReader in(patch, e.payloadOffset, e.payloadLength);
    std::vector<uint8_t> buf(kChunk);
    if (int r = PassOn(in, e.newSize, buf, sink, tick, kPatchCorrupt))
        return r;
    // Bytes left over, or a missing end marker, fail the entry even though newSize bytes have gone
    // out.
    return in.AtEnd() ? kPatchOk : kPatchCorrupt;
}

uint64_t ReadLe64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

int DecodeDelta(ByteSource &patch, const PatchEntry &e, InputFile *old, const ByteSink &sink, const WorkTick &tick)
{
    // Every bound on the old file below uses e.oldSize, so the file must have exactly that size.
    if (old == nullptr || old->Size() != e.oldSize || e.payloadLength < 24)
        return kPatchBadDelta;
    uint8_t table[24];
    if (!patch.ReadAt(e.payloadOffset, table, sizeof table))
        return kPatchTruncated;
    const uint64_t lens[3] = {ReadLe64(table), ReadLe64(table + 8), ReadLe64(table + 16)};
    uint64_t room = e.payloadLength - 24;
    // The three lengths must fill the payload exactly. Subtracting from room, rather than adding
    // the lengths up, keeps huge values from wrapping: with room 100, lengths 30 and 50 demand 20.
    if (lens[0] > room || lens[1] > room - lens[0] || lens[2] != room - lens[0] - lens[1])
        return kPatchCorrupt;
    uint64_t at = e.payloadOffset + 24;
    StreamReader ctrl(patch, at, lens[0]);
    StreamReader diffStream(patch, at + lens[0], lens[1]);
    DiffReader diff(diffStream);
    StreamReader lit(patch, at + lens[0] + lens[1], lens[2]);

    OldReader oldReader(*old, tick);
    std::vector<uint8_t> a(kChunk), b(kChunk);
    uint64_t produced = 0;
    // Where the last copy ended in the old file; seeks count from here. It stays within 0 to
    // oldSize.
    uint64_t oldPos = 0;
    while (produced < e.newSize) {
        if (!tick())
            return kPatchCancelled;
        uint64_t litLen, seekZ, copyLen;
        if (!ctrl.ReadVarint(litLen) || !ctrl.ReadVarint(seekZ) || !ctrl.ReadVarint(copyLen))
            return kPatchBadDelta;
        // Every command makes at least one byte, so their number, and the
        // work, is bounded by newSize whatever the command stream holds.
        if (litLen == 0 && copyLen == 0)
            return kPatchBadDelta;
        if (litLen > e.newSize - produced)
            return kPatchBadDelta;
        if (int r = PassOn(lit, litLen, a, sink, tick, kPatchBadDelta))
            return r;
        produced += litLen;

        // The sign is kept in the lowest bit: 0, 1, 2, 3 mean 0, -1, 1, -2, and 5 gives 2 ^ -1 =
        // -3.
        int64_t seek = static_cast<int64_t>(seekZ >> 1) ^ -static_cast<int64_t>(seekZ & 1);
        // The distance back is computed as -(seek + 1) + 1 because the lowest int64_t cannot be
        // negated: -3 gives 2 + 1 = 3, so oldPos must be at least 3.
        if (seek < 0 ? static_cast<uint64_t>(-(seek + 1)) + 1 > oldPos
                     : static_cast<uint64_t>(seek) > e.oldSize - oldPos)
            return kPatchBadDelta;
        // Unsigned addition wraps, so a negative seek moves back: from 10, a seek of -3 lands on
        // 7.
        oldPos += static_cast<uint64_t>(seek);
        if (copyLen > e.oldSize - oldPos || copyLen > e.newSize - produced)
            return kPatchBadDelta;
        for (uint64_t left = copyLen; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, a.size()));
            if (int r = oldReader.Read(oldPos, a.data(), n))
                return r;
            if (!diff.Read(b.data(), n))
                return kPatchBadDelta;
            // Modulo 256, undoing the builder's subtraction: old 250 plus difference 10 gives 4.
            for (size_t i = 0; i < n; ++i)
                a[i] = static_cast<uint8_t>(a[i] + b[i]);
            if (int r = sink(a.data(), n))
                return r;
            oldPos += n;
            left -= n;
        }
        produced += copyLen;
    }
    // All three streams must be used up exactly; leftover commands, differences or literals mean
    // the payload does not belong to this newSize.
    return ctrl.AtEnd() && diff.AtEnd() && lit.AtEnd() ? kPatchOk : kPatchBadDelta;
}

}  // namespace

// oldFile matters to a delta alone and may be null for the other encodings.
int DecodePayload(ByteSource &patch, const PatchEntry &entry, InputFile *oldFile, const ByteSink &sink,
                  const WorkTick &tick)
{
    switch (entry.encoding) {
    case kEncFull: return DecodeFull(patch, entry, sink, tick);
    case kEncDelta: return DecodeDelta(patch, entry, oldFile, sink, tick);
    case kEncNone: break;
    }
    return kPatchCorrupt;
}
