#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "Delta.h"
#include "LittleEndian.h"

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

namespace {

constexpr size_t kWindow = 8;  // bytes hashed to find match candidates
constexpr int kMaxHashBits = 22;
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
// Old positions this close to where the last copy would go on count as near.
constexpr size_t kNear = 64u << 10;
constexpr size_t kNearBonus = 8;
// After 2^kSkipShift lookups that find nothing, every other position is
// looked up; after twice as many, every third...
constexpr int kSkipShift = 6;

inline uint32_t HashAt(const uint8_t *p, int bits)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Finds, for positions of the new file, places in the old file with the same
// bytes: a hash chain over every position of the old file.
class Matcher {
public:
    // No more buckets than the old file has positions: a tree of small files
    // would spend its time clearing tables.
    Matcher(const uint8_t *old, size_t oldSize)
        : m_old(old), m_oldSize(oldSize), m_bits(BitsFor(oldSize)), m_head(size_t(1) << m_bits, kNone)
    {
        if (oldSize < kWindow)
            return;
        m_prev.resize(oldSize - kWindow + 1, kNone);
        for (size_t i = 0; i + kWindow <= oldSize; ++i) {
            uint32_t h = HashAt(old + i, m_bits);
            m_prev[i] = m_head[h];
            m_head[h] = static_cast<uint32_t>(i);
        }
    }

    // Longest exact match for new[pos..], or length 0.
    // Longest exact match for new[pos..], or length 0. Near `expect` (where
    // the last copy would go on), a match a little shorter wins: the seek
    // costs less, and the applier reads the old file where it just did.
    size_t Best(const uint8_t *neu, size_t newSize, size_t pos, size_t &oldPos, size_t expect = ~size_t(0)) const
    {
        size_t best = 0, bestScore = 0;
        if (pos + kWindow > newSize || m_prev.empty())
            return 0;
        uint32_t c = m_head[HashAt(neu + pos, m_bits)];
        for (int n = 0; c != kNone && n < kMaxCandidates; c = m_prev[c], ++n) {
            size_t len = Common(c, neu, newSize, pos);
            size_t distance = c > expect ? c - expect : expect - c;
            size_t score = len + (distance < kNear ? kNearBonus : 0);
            if (score > bestScore) {
                bestScore = score;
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
    static int BitsFor(size_t size)
    {
        int bits = 10;
        while (bits < kMaxHashBits && (size_t(1) << bits) < size)
            ++bits;
        return bits;
    }
    int m_bits;
    std::vector<uint32_t> m_head;
    std::vector<uint32_t> m_prev;
};

// A copy from the new file costs a far distance where one from the old file
// mostly costs a short seek: it must be longer to pay.
constexpr size_t kMinEarlier = 24;
constexpr size_t kEarlierMargin = 8;

inline uint32_t HashOfMinEarlier(const uint8_t *p, int bits)
{
    uint64_t h = 0;
    for (size_t i = 0; i < kMinEarlier; i += 8) {
        uint64_t v;
        memcpy(&v, p + i, sizeof v);
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    }
    return static_cast<uint32_t>(h >> (64 - bits));
}

// Finds, for a position of the new file, earlier places of the new file with
// the same bytes: what the applier has written by the time it gets there. A
// chain links each position to the last one before it with the same hash,
// taken over as many bytes as such a copy needs at least: code repeats short
// runs everywhere, and a chain over those would end long before the copy of
// a function that the file keeps twice, far back.
class EarlierMatcher {
public:
    EarlierMatcher(const uint8_t *neu, size_t newSize) : m_new(neu)
    {
        if (newSize < kMinEarlier)
            return;
        const int bits = std::min(kMaxHashBits + 2, std::max(10, static_cast<int>(std::log2(newSize)) + 1));
        std::vector<uint32_t> head(size_t(1) << bits, kNone);
        m_prev.resize(newSize - kMinEarlier + 1);
        for (size_t i = 0; i < m_prev.size(); ++i) {
            uint32_t h = HashOfMinEarlier(neu + i, bits);
            m_prev[i] = head[h];
            head[h] = static_cast<uint32_t>(i);
        }
    }

    // Longest exact match for new[pos..end) that ends at or before pos, or
    // length 0.
    size_t Best(size_t pos, size_t end, size_t &from) const
    {
        size_t best = 0;
        if (pos >= m_prev.size())
            return 0;
        uint32_t c = m_prev[pos];
        for (int n = 0; c != kNone && n < kMaxCandidates; c = m_prev[c], ++n) {
            size_t len = 0, limit = std::min(pos - c, end - pos);
            while (len < limit && m_new[c + len] == m_new[pos + len])
                ++len;
            if (len > best) {
                best = len;
                from = c;
            }
        }
        return best;
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    const uint8_t *m_new;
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


struct Command {
    uint64_t literal;
    size_t from;  // in the old file, or in the new one for fromNew
    size_t copy;
    bool fromNew;
};

// What the matching of one piece of the new file finds.
struct Matches {
    std::vector<Command> commands;
    std::vector<uint8_t> literals, differences;
};

// A copy of `len` bytes the new file has at `source`, for new[pos..]; the
// literals before it. Returns where the copy ends.
size_t Earlier(Matches &m, const uint8_t *neu, size_t litStart, size_t pos, size_t source, size_t len)
{
    m.commands.push_back({pos - litStart, source, len, true});
    m.literals.insert(m.literals.end(), neu + litStart, neu + pos);
    return pos + len;
}

void MatchRange(const Matcher &matcher, const EarlierMatcher &earlier, const uint8_t *old, size_t oldSize,
                const uint8_t *neu, size_t newSize, size_t from, size_t to, Matches &m)
{
    size_t litStart = from;  // start of the literal run not yet emitted
    size_t recent[kRecentOffsets] = {};  // old minus new position of the last distinct copies, latest first
    int recentCount = 0;
    size_t pos = from;
    size_t misses = 0;
    while (pos < to) {
        size_t oldPos = 0;
        size_t len = matcher.Best(neu, newSize, pos, oldPos, recentCount ? pos + recent[0] : ~size_t(0));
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
        // What the new file had before, grown backwards as far as it
        // stays before the copy.
        size_t earlierFrom = 0, earlierLen = earlier.Best(pos, to, earlierFrom), earlierBack = 0;
        if (earlierLen >= kMinEarlier)
            while (pos - earlierBack > litStart && earlierFrom > earlierBack &&
                   earlierLen + earlierBack < pos - earlierFrom &&
                   neu[earlierFrom - earlierBack - 1] == neu[pos - earlierBack - 1])
                ++earlierBack;
        const bool oldMatch = len >= kMinMatch || usedGuess;
        if (!oldMatch && earlierLen < kMinEarlier) {
            // Long runs of new bytes are looked up ever more sparsely: a
            // match found later grows back over what was skipped.
            pos += 1 + (misses++ >> kSkipShift);
            continue;
        }
        misses = 0;
        if (!oldMatch) {
            pos = Earlier(m, neu, litStart, pos - earlierBack, earlierFrom - earlierBack, earlierLen + earlierBack);
            litStart = pos;
            continue;
        }
        // Grow the match backwards into the pending literal.
        const size_t at = pos;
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
            size_t limit = std::min(oldSize - oldPos, to - pos);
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
        // The new file's own earlier bytes win when they cover more, and by
        // a margin: a copy that goes on from the last one costs less.
        if (earlierLen >= kMinEarlier && earlierLen + earlierBack > copyLen + kEarlierMargin) {
            pos = Earlier(m, neu, litStart, at - earlierBack, earlierFrom - earlierBack, earlierLen + earlierBack);
            litStart = pos;
            continue;
        }
        if (copyLen == 0) {
            ++pos;
            continue;
        }
        m.commands.push_back({pos - litStart, oldPos, copyLen, false});
        m.literals.insert(m.literals.end(), neu + litStart, neu + pos);
        for (size_t i = 0; i < copyLen; ++i)
            m.differences.push_back(static_cast<uint8_t>(neu[pos + i] - old[oldPos + i]));
        RememberOffset(recent, recentCount, oldPos - pos);
        pos += copyLen;
        litStart = pos;
    }
    if (litStart < to) {
        m.commands.push_back({to - litStart, 0, 0, false});
        m.literals.insert(m.literals.end(), neu + litStart, neu + to);
    }
}

}  // namespace

EntryParts BuildFull(const uint8_t *data, size_t size)
{
    EntryParts p;
    p.part[kStreamWhole].assign(data, data + size);
    return p;
}

EntryParts BuildDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize)
{
    if (oldSize >= 0xffffffffu)
        throw std::runtime_error("old file too large for the delta builder");
    if (newSize >= 0xffffffffu)
        throw std::runtime_error("new file too large for the delta builder");
    auto earlierJob = std::async(std::launch::async, [neu, newSize] { return EarlierMatcher(neu, newSize); });
    Matcher matcher(old, oldSize);
    const EarlierMatcher earlier = earlierJob.get();
    // Large files are matched in pieces at once; a piece starts afresh,
    // which costs a copy or two at each seam.
    constexpr size_t kPiece = 1u << 20;
    size_t threads = std::max(1u, std::thread::hardware_concurrency());
    size_t count = std::max<size_t>(1, std::min(threads * 2, newSize / kPiece));
    std::vector<Matches> found(count);
    std::vector<std::future<void>> jobs;
    for (size_t i = 0; i < count; ++i) {
        size_t from = newSize / count * i, to = i + 1 == count ? newSize : newSize / count * (i + 1);
        jobs.push_back(std::async(std::launch::async, [&, i, from, to] {
            MatchRange(matcher, earlier, old, oldSize, neu, newSize, from, to, found[i]);
        }));
        if (jobs.size() >= threads)
            jobs[jobs.size() - threads].wait();
    }
    for (auto &j : jobs)
        j.get();

    EntryParts p;
    std::vector<uint8_t> &ctrl = p.part[kStreamCommands], diff;
    size_t oldCursor = 0;  // old position after the last copy from it
    size_t newCursor = 0;  // what the commands so far produce
    for (Matches &m : found) {
        for (const Command &c : m.commands) {
            PutVarint(ctrl, c.literal);
            PutVarint(ctrl, uint64_t{c.copy} << 1 | (c.fromNew ? 1 : 0));
            newCursor += c.literal;
            if (c.fromNew) {
                PutVarint(ctrl, newCursor - c.from);
            } else {
                size_t at = c.copy ? c.from : oldCursor;
                int64_t seek = static_cast<int64_t>(at) - static_cast<int64_t>(oldCursor);
                PutVarint(ctrl, (static_cast<uint64_t>(seek) << 1) ^ static_cast<uint64_t>(seek >> 63));
                oldCursor = at + c.copy;
            }
            newCursor += c.copy;
        }
        diff.insert(diff.end(), m.differences.begin(), m.differences.end());
        p.part[kStreamLiterals].insert(p.part[kStreamLiterals].end(), m.literals.begin(), m.literals.end());
        m = Matches();
    }
    p.part[kStreamDifferences] = ZeroRuns(diff);
    return p;
}
