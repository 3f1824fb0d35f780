#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Delta.h"
#include "LittleEndian.h"
#include "PartsCost.h"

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
// The search stops at a match this long, which no better one would pay for.
constexpr size_t kLongEnough = 256;
// Earlier places of the new file looked at, at most.
constexpr int kMaxCandidates = 24;
// A difference is checked against a realigned copy this far down the chain.
constexpr int kRealignCandidates = 24;
// How an approximate copy goes on: while it stays ahead, +1 for a byte that
// matches, -mismatchCost for one that does not, until giveUp below its
// best; and it ends at a difference where another old position matches at
// least `realign` bytes exactly. Edited text inserts and deletes: a copy run
// on misaligned makes differences that cost more than a fresh copy. Compiled
// code keeps its layout and changes addresses every few bytes: run on, each
// costs a difference byte, far less than new commands. Each piece of the new
// file is matched both ways and keeps the cheaper.
struct Tolerance {
    size_t minMatch;  // a copy from anywhere in the old file, at least
    long mismatchCost, giveUp;
    size_t realign;
};
constexpr Tolerance kForText = {20, 8, 24, 32};
constexpr Tolerance kForCode = {24, 2, 32, 64};
// Old places looked at for a copy, at most. Text repeats its short lines
// everywhere: the copy that goes on longest, or seeks least, is often far
// down the chain. In code it seldom is.
constexpr int kTextCandidates = 256;
constexpr int kCodeCandidates = 24;
// The offset of the last copy is taken again when it matches this far; an
// old position less than kNearSeek from where the last copy ended, or from
// where it would go on (a seek of a byte or two), when it matches kMinNear.
constexpr size_t kMinRepeat = 8;
constexpr size_t kMinNear = 10;
constexpr size_t kNearSeek = 128;
// After 2^kSkipShift lookups that find nothing, every other position is
// looked up; after twice as many, every third...
constexpr int kSkipShift = 6;

inline size_t VarintBytes(uint64_t v)
{
    size_t n = 1;
    for (; v >= 0x80; v >>= 7)
        ++n;
    return n;
}

// How many bytes of a and b are equal from the start, at most `limit`: eight
// at a time, then the last few one by one.
inline size_t CommonBytes(const uint8_t *a, const uint8_t *b, size_t limit)
{
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y)
            break;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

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

    // The exact match for new[pos..] that saves the most, or length 0: its
    // length less the bytes of its seek from `cursor` (where the last copy
    // from the old file ended), as a byte of either costs about the same in
    // the compressed patch.
    size_t Best(const uint8_t *neu, size_t newSize, size_t pos, size_t &oldPos, size_t cursor, int candidates) const
    {
        size_t best = 0, bestScore = 0;
        if (pos + kWindow > newSize || m_prev.empty())
            return 0;
        uint32_t c = m_head[HashAt(neu + pos, m_bits)];
        for (int n = 0; c != kNone && n < candidates; c = m_prev[c], ++n) {
            size_t distance = c > cursor ? c - cursor : cursor - c;
            const size_t seekBonus = 4 - std::min<size_t>(4, VarintBytes(distance * 2));
            // Most candidates of a long chain end before the best so far: the
            // byte it must reach tells them at once.
            if (bestScore > seekBonus) {
                const size_t must = bestScore - seekBonus;  // a length beyond this wins
                if (c + must >= m_oldSize || pos + must >= newSize || m_old[c + must] != neu[pos + must])
                    continue;
            }
            size_t len = Common(c, neu, newSize, pos);
            size_t score = len + seekBonus;
            if (score > bestScore) {
                bestScore = score;
                best = len;
                oldPos = c;
                if (len >= kLongEnough)
                    break;
            }
        }
        return best;
    }

    // Whether an old position other than `except` matches new[pos..] at least
    // `least` bytes.
    bool Elsewhere(const uint8_t *neu, size_t newSize, size_t pos, size_t except, size_t least) const
    {
        if (pos + kWindow > newSize || m_prev.empty())
            return false;
        uint32_t c = m_head[HashAt(neu + pos, m_bits)];
        for (int n = 0; c != kNone && n < kRealignCandidates; c = m_prev[c], ++n)
            if (c != except && Common(c, neu, newSize, pos) >= least)
                return true;
        return false;
    }

    size_t Common(size_t oldPos, const uint8_t *neu, size_t newSize, size_t pos) const
    {
        return CommonBytes(m_old + oldPos, neu + pos, std::min(m_oldSize - oldPos, newSize - pos));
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
            const size_t limit = std::min(pos - c, end - pos);
            if (best >= limit || m_new[c + best] != m_new[pos + best])
                continue;
            const size_t len = CommonBytes(m_new + c, m_new + pos, limit);
            if (len > best) {
                best = len;
                from = c;
                if (len >= kLongEnough)
                    break;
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

void MatchRange(const Matcher &matcher, const EarlierMatcher &earlier, const Tolerance &tolerance, int candidates,
                const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize, size_t from, size_t to,
                Matches &m)
{
    size_t litStart = from;  // start of the literal run not yet emitted
    size_t recent[kRecentOffsets] = {};  // old minus new position of the last distinct copies, latest first
    int recentCount = 0;
    size_t cursor = 0;  // where the last copy from the old file ended
    size_t pos = from;
    size_t misses = 0;
    while (pos < to) {
        size_t oldPos = 0;
        size_t len = matcher.Best(neu, newSize, pos, oldPos, cursor, candidates);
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
            if (r == 0 ? l2 >= kMinRepeat && l2 + 8 >= len : l2 >= tolerance.minMatch && l2 > len) {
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
        const size_t goesOn = pos + recent[0];
        const bool near = recentCount && len >= kMinNear &&
                          ((oldPos > cursor ? oldPos - cursor : cursor - oldPos) < kNearSeek ||
                           (oldPos > goesOn ? oldPos - goesOn : goesOn - oldPos) < kNearSeek);
        const bool oldMatch = len >= tolerance.minMatch || usedGuess || near;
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
        // Then forwards through scattered differences, as far as the
        // tolerance lets it.
        size_t copyLen = 0;
        {
            long score = 0, bestScore = 0;
            size_t k = 0;
            size_t limit = std::min(oldSize - oldPos, to - pos);
            while (k < limit) {
                bool same = old[oldPos + k] == neu[pos + k];
                if (!same && matcher.Elsewhere(neu, newSize, pos + k, oldPos + k, tolerance.realign))
                    break;
                score += same ? 1 : -tolerance.mismatchCost;
                ++k;
                if (score > bestScore) {
                    bestScore = score;
                    copyLen = k;
                } else if (bestScore - score > tolerance.giveUp) {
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
        cursor = oldPos + copyLen;
        litStart = pos;
    }
    if (litStart < to) {
        m.commands.push_back({to - litStart, 0, 0, false});
        m.literals.insert(m.literals.end(), neu + litStart, neu + to);
    }
}

// About what the matches of the piece from `from` cost in the patch: its
// parts as the patch writes them, quickly compressed.
size_t RoughCost(const Matches &m, size_t from)
{
    std::vector<uint8_t> commands;
    const std::vector<uint8_t> differences = ZeroRuns(m.differences);
    size_t cursor = 0, made = from;
    for (const Command &c : m.commands) {
        PutVarint(commands, c.literal);
        PutVarint(commands, uint64_t{c.copy} << 1 | (c.fromNew ? 1 : 0));
        made += c.literal;
        if (c.fromNew) {
            PutVarint(commands, made - c.from);
        } else {
            const size_t at = c.copy ? c.from : cursor;
            PutVarint(commands, (at > cursor ? at - cursor : cursor - at) * 2);
            cursor = at + c.copy;
        }
        made += c.copy;
    }
    return ::RoughCost(commands) + ::RoughCost(differences) + ::RoughCost(m.literals);
}

// A piece matched both ways, the cheaper kept; both at once when the
// machine has threads to spare.
void MatchPiece(const Matcher &matcher, const EarlierMatcher &earlier, const uint8_t *old, size_t oldSize,
                const uint8_t *neu, size_t newSize, size_t from, size_t to, bool together, Matches &m)
{
    auto codeJob = std::async(together ? std::launch::async : std::launch::deferred, [&] {
        Matches code;
        MatchRange(matcher, earlier, kForCode, kCodeCandidates, old, oldSize, neu, newSize, from, to, code);
        return code;
    });
    MatchRange(matcher, earlier, kForText, kTextCandidates, old, oldSize, neu, newSize, from, to, m);
    Matches code = codeJob.get();
    if (RoughCost(code, from) < RoughCost(m, from))
        m = std::move(code);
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
            MatchPiece(matcher, earlier, old, oldSize, neu, newSize, from, to, count * 2 <= threads, found[i]);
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
