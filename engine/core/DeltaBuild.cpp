#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>

#include "Delta.h"

namespace {

// One stream: its LZMA2 property byte (the dictionary size), then raw LZMA2.
// Every payload is verified by its SHA-256, so no container or check.
std::vector<uint8_t> Compress(const std::vector<uint8_t> &data)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        throw std::runtime_error("compression set-up failed");
    // No larger than the stream needs: the dictionary is what the applier
    // allocates.
    options.dict_size = LZMA_DICT_SIZE_MIN;
    while (options.dict_size < data.size() && options.dict_size < kStreamDictMax)
        options.dict_size *= 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(1 + data.size() + data.size() / 16 + 4096);
    if (lzma_properties_encode(filters, out.data()) != LZMA_OK)
        throw std::runtime_error("compression set-up failed");
    size_t size = 1;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &size, out.size()) != LZMA_OK)
        throw std::runtime_error("compression failed");
    out.resize(size);
    return out;
}

void PutVarint(std::vector<uint8_t> &out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void PutLe64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The differences are mostly zeros: long runs of them are written as their
// length: smaller, and much less for the compressor and the applier to go
// through.
std::vector<uint8_t> ZeroRuns(const std::vector<uint8_t> &diff)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < diff.size()) {
        size_t run = 0;
        while (i < diff.size() && diff[i] == 0) {
            ++run;
            ++i;
        }
        PutVarint(out, run);
        if (i < diff.size())
            out.push_back(diff[i++]);
    }
    return out;
}

constexpr size_t kWindow = 8;  // bytes hashed to find match candidates
constexpr int kHashBits = 22;
constexpr int kMaxCandidates = 24;
constexpr size_t kMinMatch = 16;
// An approximate copy goes on while it stays ahead: +1 for a byte that
// matches, -kMismatchCost for one that does not, until kGiveUp below its best.
constexpr long kMismatchCost = 3;
constexpr long kGiveUp = 24;
// A copy ends at a difference where another old position matches at least
// this far exactly: misaligned tables look alike byte for byte, but their
// differences cost far more than a fresh copy.
constexpr size_t kRealign = 32;
// The offset of the last copy is taken again when it matches this far.
constexpr size_t kMinRepeat = 8;

inline uint32_t HashAt(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// Finds, for positions of the new file, places in the old file with the same
// bytes: a hash chain over every position of the old file.
class Matcher {
public:
    Matcher(const uint8_t *old, size_t oldSize) : m_old(old), m_oldSize(oldSize), m_head(1u << kHashBits, kNone)
    {
        if (oldSize < kWindow)
            return;
        m_prev.resize(oldSize - kWindow + 1, kNone);
        for (size_t i = 0; i + kWindow <= oldSize; ++i) {
            uint32_t h = HashAt(old + i);
            m_prev[i] = m_head[h];
            m_head[h] = static_cast<uint32_t>(i);
        }
    }

    // Longest exact match for new[pos..], or length 0.
    size_t Best(const uint8_t *neu, size_t newSize, size_t pos, size_t &oldPos) const
    {
        size_t best = 0;
        if (pos + kWindow > newSize || m_prev.empty())
            return 0;
        uint32_t c = m_head[HashAt(neu + pos)];
        for (int n = 0; c != kNone && n < kMaxCandidates; c = m_prev[c], ++n) {
            size_t len = Common(c, neu, newSize, pos);
            if (len > best) {
                best = len;
                oldPos = c;
            }
        }
        return best;
    }

    size_t Common(size_t oldPos, const uint8_t *neu, size_t newSize, size_t pos) const
    {
        size_t n = 0, limit = std::min(m_oldSize - oldPos, newSize - pos);
        while (n < limit && m_old[oldPos + n] == neu[pos + n])
            ++n;
        return n;
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    const uint8_t *m_old;
    size_t m_oldSize;
    std::vector<uint32_t> m_head;
    std::vector<uint32_t> m_prev;
};

constexpr int kRecentOffsets = 4;

void RememberOffset(size_t (&recent)[kRecentOffsets], int &count, size_t offset)
{
    int at = 0;
    while (at < count && recent[at] != offset)
        ++at;
    if (at == count && count < kRecentOffsets)
        ++count;
    for (int r = std::min(at, kRecentOffsets - 1); r > 0; --r)
        recent[r] = recent[r - 1];
    recent[0] = offset;
}

}  // namespace

std::vector<uint8_t> BuildFull(const uint8_t *data, size_t size) { return Compress(std::vector<uint8_t>(data, data + size)); }

std::vector<uint8_t> BuildDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize)
{
    if (oldSize >= 0xffffffffu)
        throw std::runtime_error("old file too large for the delta builder");
    Matcher matcher(old, oldSize);
    std::vector<uint8_t> ctrl, diff, lit;

    size_t litStart = 0;  // start of the literal run not yet emitted
    size_t oldCursor = 0;  // old position after the last copy
    size_t recent[kRecentOffsets] = {};  // old minus new position of the last distinct copies, latest first
    int recentCount = 0;
    size_t pos = 0;
    while (pos < newSize) {
        size_t oldPos = 0;
        size_t len = matcher.Best(neu, newSize, pos, oldPos);
        // Code that moved as a block keeps the same offset between versions:
        // try the offsets of the last few copies too. The latest finds the
        // match the hash misses right after a small edit; the older ones
        // return to the right offset after a short stray copy elsewhere.
        bool usedGuess = false;
        for (int r = 0; r < recentCount; ++r) {
            size_t guess = pos + recent[r];  // modular: the offset may be "negative"
            if (guess >= oldSize)
                continue;
            size_t l2 = matcher.Common(guess, neu, newSize, pos);
            if (r == 0 ? l2 >= kMinRepeat && l2 + 8 >= len : l2 >= kMinMatch && l2 > len) {
                len = l2;
                oldPos = guess;
                usedGuess = true;
            }
        }
        if (len < kMinMatch && !usedGuess) {
            ++pos;
            continue;
        }
        // Grow the match backwards into the pending literal.
        while (pos > litStart && oldPos > 0 && old[oldPos - 1] == neu[pos - 1]) {
            --pos;
            --oldPos;
        }
        // Then forwards, allowing scattered differences while three bytes in
        // four still match: a matching byte costs a zero difference, but a
        // looser rule copies misaligned low-entropy data (tables, padding)
        // whose differences no longer compress.
        size_t copyLen = 0;
        {
            long score = 0, bestScore = 0;
            size_t k = 0;
            size_t limit = std::min(oldSize - oldPos, newSize - pos);
            while (k < limit) {
                bool same = old[oldPos + k] == neu[pos + k];
                if (!same) {
                    size_t other = 0;
                    if (matcher.Best(neu, newSize, pos + k, other) >= kRealign && other != oldPos + k)
                        break;
                }
                score += same ? 1 : -kMismatchCost;
                ++k;
                if (score > bestScore) {
                    bestScore = score;
                    copyLen = k;
                } else if (bestScore - score > kGiveUp) {
                    break;
                }
            }
        }
        PutVarint(ctrl, pos - litStart);
        lit.insert(lit.end(), neu + litStart, neu + pos);
        int64_t seek = static_cast<int64_t>(oldPos) - static_cast<int64_t>(oldCursor);
        PutVarint(ctrl, (static_cast<uint64_t>(seek) << 1) ^ static_cast<uint64_t>(seek >> 63));
        PutVarint(ctrl, copyLen);
        for (size_t i = 0; i < copyLen; ++i)
            diff.push_back(static_cast<uint8_t>(neu[pos + i] - old[oldPos + i]));
        oldCursor = oldPos + copyLen;
        RememberOffset(recent, recentCount, oldPos - pos);
        pos += copyLen;
        litStart = pos;
    }
    if (litStart < newSize) {
        PutVarint(ctrl, newSize - litStart);
        lit.insert(lit.end(), neu + litStart, neu + newSize);
        PutVarint(ctrl, 0);
        PutVarint(ctrl, 0);
    }

    // The literals take longest: the three streams are compressed at once.
    auto lits = std::async(std::launch::async, [&lit] { return Compress(lit); });
    auto diffs = std::async(std::launch::async, [&diff] { return Compress(ZeroRuns(diff)); });
    std::vector<uint8_t> c = Compress(ctrl), d = diffs.get(), l = lits.get();
    std::vector<uint8_t> out;
    PutLe64(out, c.size());
    PutLe64(out, d.size());
    PutLe64(out, l.size());
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), l.begin(), l.end());
    return out;
}
