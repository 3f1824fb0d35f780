#include "CodeDeltaBuild.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>


#include "Delta.h"
#include "LittleEndian.h"
#include "PartsCost.h"
#include "PredictedOld.h"
#include "patch_result.h"

namespace {

class MemoryBytes : public ImageBytes {
public:
    MemoryBytes(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    int Read(uint64_t offset, uint8_t *dst, size_t n) override
    {
        if (offset > m_size || n > m_size - offset)
            return kPatchIoError;
        memcpy(dst, m_data + offset, n);
        return kPatchOk;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
};

struct Image {
    MemoryBytes bytes;
    std::unique_ptr<CodeImage> image;
    std::vector<CodeRef> refs;
    Image(const uint8_t *data, size_t size) : bytes(data, size) {}
    bool Open()
    {
        return OpenCodeImage(bytes, image) == kPatchOk && image &&
               image->RefsIn(bytes, 0, bytes.Size(), refs) == kPatchOk;
    }
};

bool Varint(const std::vector<uint8_t> &in, size_t &at, uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const uint8_t b = in[at++];
        v |= uint64_t{b & 0x7fu} << shift;
        if (b < 0x80)
            return true;
    }
    return false;
}

// Where the image loads the file: runs of the file, each at an address,
// sorted by address.
struct Loaded {
    uint64_t address, offset, size;
};

std::vector<Loaded> LoadedRuns(const CodeImage &image, uint64_t size)
{
    std::vector<Loaded> runs;
    constexpr uint64_t kStep = 64;
    uint64_t a;
    for (uint64_t o = 0; o < size;) {
        if (!image.AddressOf(o, a)) {
            ++o;
            continue;
        }
        uint64_t end = o + 1, b;
        while (end + kStep <= size && image.AddressOf(end + kStep - 1, b) && b == a + (end + kStep - 1 - o))
            end += kStep;
        while (end < size && image.AddressOf(end, b) && b == a + (end - o))
            ++end;
        runs.push_back({a, o, end - o});
        o = end;
    }
    std::sort(runs.begin(), runs.end(), [](const Loaded &x, const Loaded &y) { return x.address < y.address; });
    return runs;
}

bool OffsetOf(const std::vector<Loaded> &runs, uint64_t address, uint64_t &offset)
{
    auto it = std::upper_bound(runs.begin(), runs.end(), address,
                               [](uint64_t a, const Loaded &r) { return a < r.address; });
    if (it == runs.begin() || address - (it - 1)->address >= (it - 1)->size)
        return false;
    offset = (it - 1)->offset + (address - (it - 1)->address);
    return true;
}

// The file with every reference's bytes standing for what it refers to,
// not where: a hash of the bytes at its target (themselves with references
// zeroed), or zeros. Code that moved matches itself again, whatever its
// references now say; and of two copies of a function that differ only in
// what they call (generic code, instantiated for each type), each matches
// its own.
constexpr size_t kTargetBytes = 16;

std::vector<uint8_t> Blind(const uint8_t *data, size_t size, const CodeImage &image, const std::vector<CodeRef> &refs)
{
    std::vector<uint8_t> zeroed(data, data + size);
    for (const CodeRef &r : refs)
        for (size_t i = 0; i < r.width && r.at + i < size; ++i)
            zeroed[static_cast<size_t>(r.at + i)] = 0;
    std::vector<uint8_t> out(zeroed);
    const std::vector<Loaded> runs = LoadedRuns(image, size);
    for (const CodeRef &r : refs) {
        uint64_t offset;
        if (!OffsetOf(runs, r.target, offset) || offset + kTargetBytes > size)
            continue;
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < kTargetBytes; ++i)
            h = (h ^ zeroed[static_cast<size_t>(offset + i)]) * 0x100000001b3ull;
        h ^= h >> 29;
        for (size_t i = 0; i < r.width && r.at + i < size; ++i)
            out[static_cast<size_t>(r.at + i)] = static_cast<uint8_t>(h >> (8 * i));
    }
    return out;
}

// What each matched place says of where old addresses went: a reference's
// target (old target -> new target, the same reference in both), and the
// place itself (where its bytes lie in each).
struct Sample {
    uint64_t address;
    int64_t shift;
};

void Collect(const Image &o, const Image &n, const std::vector<DeltaCommandAt> &commands, std::vector<Sample> &targets,
             std::vector<Sample> &places)
{
    std::vector<DeltaCopy> copies;
    for (const DeltaCommandAt &c : commands)
        if (!c.fromNew && c.length > 0)
            copies.push_back({c.newAt, c.from, c.length});
    std::unordered_map<uint64_t, size_t> oldAt;
    oldAt.reserve(o.refs.size());
    for (size_t i = 0; i < o.refs.size(); ++i)
        oldAt.emplace(o.refs[i].at, i);
    auto place = [&](uint64_t oldOffset, uint64_t newOffset) {
        uint64_t a, b;
        if (o.image->AddressOf(oldOffset, a) && n.image->AddressOf(newOffset, b))
            places.push_back({a, static_cast<int64_t>(b - a)});
    };
    for (const DeltaCopy &c : copies) {
        place(c.oldAt, c.newAt);
        auto it = std::lower_bound(n.refs.begin(), n.refs.end(), c.newAt,
                                   [](const CodeRef &r, uint64_t at) { return r.at < at; });
        for (; it != n.refs.end() && it->at + it->width <= c.newAt + c.length; ++it) {
            const uint64_t at = c.oldAt + (it->at - c.newAt);
            auto found = oldAt.find(at);
            if (found == oldAt.end())
                continue;
            const CodeRef &was = o.refs[found->second];
            if (was.kind != it->kind || was.width != it->width || was.tail != it->tail)
                continue;
            targets.push_back({was.target, static_cast<int64_t>(it->target - was.target)});
            place(at, it->at);
        }
    }
}

// The map from the samples: at each address the shift most of its samples
// give, held until the next address that says otherwise.
// An anchor pair costs about as much as three references it mends: a run of
// less support than this between two of one shift is noise.
constexpr size_t kLeastSupport = 3;

// A run of addresses of one shift, with its support: how many samples gave it.
struct Run {
    uint64_t address;
    int64_t shift;
    size_t weight;
};

// The runs without those of less support than `least` (only those between
// two of one shift, when `lone`), each run merged with the one before it
// when they are of one shift.
std::vector<Run> Filtered(const std::vector<Run> &runs, size_t least, bool lone)
{
    std::vector<Run> kept;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool weak = runs[i].weight < least && !kept.empty() &&
                          (!lone || (i + 1 < runs.size() && runs[i + 1].shift == kept.back().shift));
        if (weak)
            continue;
        if (!kept.empty() && kept.back().shift == runs[i].shift)
            kept.back().weight += runs[i].weight;
        else
            kept.push_back(runs[i]);
    }
    return kept;
}

CodeMap MapFrom(ImageKind kind, uint64_t newBase, std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(),
              [](const Sample &a, const Sample &b) { return a.address != b.address ? a.address < b.address : a.shift < b.shift; });
    struct Point {
        uint64_t address;
        int64_t shift;
        size_t weight;
    };
    std::vector<Point> points;
    for (size_t i = 0; i < samples.size();) {
        size_t j = i, best = 0;
        int64_t shift = samples[i].shift;
        while (j < samples.size() && samples[j].address == samples[i].address) {
            size_t k = j;
            while (k < samples.size() && samples[k].address == samples[j].address && samples[k].shift == samples[j].shift)
                ++k;
            if (k - j > best) {
                best = k - j;
                shift = samples[j].shift;
            }
            j = k;
        }
        points.push_back({samples[i].address, shift, best});
        i = j;
    }
    std::vector<Run> runs;
    for (const Point &p : points) {
        if (!runs.empty() && runs.back().shift == p.shift)
            runs.back().weight += p.weight;
        else
            runs.push_back({p.address, p.shift, p.weight});
    }
    // Noise first: a run of little support between two of one shift.
    std::vector<Run> kept = Filtered(runs, kLeastSupport, true);
    // Then, within the bound, the runs of least support go: their addresses
    // keep the shift before them.
    for (size_t least = kLeastSupport + 1; kept.size() > kMaxCodeAnchors; least += least / 2)
        kept = Filtered(kept, least, false);
    CodeMap map;
    map.kind = kind;
    map.newBase = newBase;
    int64_t shift = 0;
    for (const Run &r : kept) {
        const int64_t moved = static_cast<int64_t>(r.address) + r.shift;
        if (r.shift == shift || r.address >= kCodeAddressLimit || r.shift < INT32_MIN || r.shift > INT32_MAX ||
            moved < 0 || static_cast<uint64_t>(moved) >= kCodeAddressLimit)
            continue;
        map.anchors.push_back({static_cast<uint32_t>(r.address), static_cast<int32_t>(r.shift)});
        shift = r.shift;
    }
    map.Index();
    return map;
}

}  // namespace

std::vector<DeltaCommandAt> CommandsOf(const std::vector<uint8_t> &commands)
{
    std::vector<DeltaCommandAt> out;
    size_t at = 0;
    uint64_t newPos = 0, oldPos = 0;
    while (at < commands.size()) {
        uint64_t literal, copy, where;
        if (!Varint(commands, at, literal) || !Varint(commands, at, copy) || !Varint(commands, at, where))
            break;
        newPos += literal;
        DeltaCommandAt c{literal, newPos, 0, copy >> 1, (copy & 1) != 0};
        if (c.fromNew) {
            c.from = newPos - where;
        } else {
            oldPos += static_cast<uint64_t>(static_cast<int64_t>(where >> 1) ^ -static_cast<int64_t>(where & 1));
            c.from = oldPos;
            oldPos += c.length;
        }
        out.push_back(c);
        newPos += c.length;
    }
    return out;
}

std::vector<DeltaCopy> CopiesOf(const std::vector<uint8_t> &commands)
{
    std::vector<DeltaCopy> out;
    for (const DeltaCommandAt &c : CommandsOf(commands))
        if (!c.fromNew && c.length > 0)
            out.push_back({c.newAt, c.from, c.length});
    return out;
}

EntryParts Reencoded(const std::vector<DeltaCommandAt> &commands, const uint8_t *old, size_t oldSize,
                     const uint8_t *neu, size_t newSize)
{
    EntryParts p;
    std::vector<uint8_t> &ctrl = p.part[kStreamCommands], &lit = p.part[kStreamLiterals], diff;
    uint64_t pending = 0, oldCursor = 0, newPos = 0;
    auto literal = [&](uint64_t n) {
        lit.insert(lit.end(), neu + newPos, neu + newPos + n);
        pending += n;
        newPos += n;
    };
    auto copy = [&](uint64_t n, bool fromNew, uint64_t from) {
        PutVarint(ctrl, pending);
        PutVarint(ctrl, n << 1 | (fromNew ? 1 : 0));
        if (fromNew) {
            PutVarint(ctrl, newPos - from);
        } else {
            const int64_t seek = static_cast<int64_t>(from) - static_cast<int64_t>(oldCursor);
            PutVarint(ctrl, (static_cast<uint64_t>(seek) << 1) ^ static_cast<uint64_t>(seek >> 63));
            for (uint64_t i = 0; i < n; ++i)
                diff.push_back(static_cast<uint8_t>(neu[newPos + i] - old[from + i]));
            oldCursor = from + n;
        }
        pending = 0;
        newPos += n;
    };
    for (const DeltaCommandAt &c : commands) {
        if (c.newAt < newPos || c.newAt > newSize || c.length > newSize - c.newAt ||
            (!c.fromNew && (c.from > oldSize || c.length > oldSize - c.from)))
            break;
        literal(c.newAt - newPos);
        if (c.length == 0)
            continue;
        if (!c.fromNew) {
            copy(c.length, false, c.from);
            continue;
        }
        // A copy of what the new file had before, which holds where the
        // blind files matched: the runs that match in the real one stay.
        const uint64_t distance = c.newAt - c.from;
        for (uint64_t end = c.newAt + c.length; newPos < end;) {
            uint64_t run = 0;
            while (newPos + run < end && neu[newPos + run] == neu[newPos + run - distance])
                ++run;
            if (run >= 16) {
                copy(run, true, newPos - distance);
                continue;
            }
            literal(std::max<uint64_t>(run, 1));
        }
    }
    literal(newSize - newPos);
    if (pending > 0) {
        PutVarint(ctrl, pending);
        PutVarint(ctrl, 0);
        PutVarint(ctrl, 0);
    }
    p.part[kStreamDifferences] = ZeroRuns(diff);
    return p;
}

bool BuildCodeDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize, EntryParts &parts,
                    CodeDeltaStats *stats)
{
    Image o(old, oldSize), n(neu, newSize);
    if (!o.Open() || !n.Open() || o.image->Kind() != n.image->Kind() ||
        !IsSaneImageBase(n.image->Kind(), n.image->ImageBase()))
        return false;
    // Where the files match once their references no longer count.
    std::vector<DeltaCommandAt> blind;
    {
        const std::vector<uint8_t> blindOld = Blind(old, oldSize, *o.image, o.refs),
                                   blindNew = Blind(neu, newSize, *n.image, n.refs);
        blind = CommandsOf(BuildDelta(blindOld.data(), oldSize, blindNew.data(), newSize).part[kStreamCommands]);
    }
    struct Candidate {
        CodeMap map;
        EntryParts delta;
        size_t cost = ~size_t(0), votes = 0;
        uint64_t predicted = 0;  // bytes of windows the applier predicts
    };
    auto mapFrom = [&](const std::vector<DeltaCommandAt> &commands, Candidate &c) {
        std::vector<Sample> targets, places;
        Collect(o, n, commands, targets, places);
        c.votes = targets.size();
        targets.insert(targets.end(), places.begin(), places.end());
        c.map = MapFrom(o.image->Kind(), n.image->ImageBase(), std::move(targets));
    };
    std::vector<uint8_t> predicted;
    // The map the blind matches give; the delta against the old file it
    // predicts, whose matches, now of real bytes, tell apart what the blind
    // ones took for one.
    Candidate first;
    mapFrom(blind, first);
    if (PredictWhole(*o.image, o.bytes, first.map, predicted) != kPatchOk)
        return false;
    first.delta = BuildDelta(predicted.data(), predicted.size(), neu, newSize);
    // Their map, and the better prediction it makes, taken along the same
    // commands, or along the blind ones where references that it still
    // misses cost a difference, not a match.
    Candidate second, third;
    const std::vector<DeltaCommandAt> firstCommands = CommandsOf(first.delta.part[kStreamCommands]);
    mapFrom(firstCommands, second);
    third.map = second.map;
    third.votes = second.votes;
    if (PredictWhole(*o.image, o.bytes, second.map, predicted) != kPatchOk)
        return false;
    second.delta = Reencoded(firstCommands, predicted.data(), oldSize, neu, newSize);
    third.delta = Reencoded(blind, predicted.data(), oldSize, neu, newSize);
    Candidate *best = nullptr;
    for (Candidate *c : {&first, &second, &third}) {
        std::vector<OldRange> reads;
        for (const DeltaCopy &copy : CopiesOf(c->delta.part[kStreamCommands]))
            reads.push_back({copy.oldAt, copy.length});
        c->predicted = PredictedBytes(reads);
        std::vector<uint8_t> commands;
        PutCodeMap(commands, c->map);
        commands.insert(commands.end(), c->delta.part[kStreamCommands].begin(), c->delta.part[kStreamCommands].end());
        c->delta.part[kStreamCommands] = std::move(commands);
        c->cost = RoughCost(c->delta);
        if (best == nullptr || c->cost < best->cost)
            best = c;
    }
    if (stats) {
        stats->oldRefs = o.refs.size();
        stats->newRefs = n.refs.size();
        stats->copies = blind.size();
        stats->votes = best->votes;
        stats->anchors = best->map.anchors.size();
        std::vector<uint8_t> map;
        PutCodeMap(map, best->map);
        stats->mapBytes = map.size();
        stats->choice = best == &first ? 0 : best == &second ? 1 : 2;
    }
    if (stats)
        stats->predictedBytes = best->predicted;
    // Copies that come back to more places than the applier's windows hold
    // have it predict the same windows again and again (librustc_driver,
    // 146 MiB: 6 times the file, an apply 6.5 times a plain delta's), which
    // no user should wait for to save a few per cent; the plain delta then.
    if (best->predicted > kMostPredictedPerOldByte * oldSize)
        return false;
    parts = std::move(best->delta);
    return true;
}
