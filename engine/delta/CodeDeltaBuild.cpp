#include "CodeDeltaBuild.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Delta.h"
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

// The file with every reference's bytes zeroed: code that moved matches
// itself again, whatever its references now say.
std::vector<uint8_t> Blind(const uint8_t *data, size_t size, const std::vector<CodeRef> &refs)
{
    std::vector<uint8_t> out(data, data + size);
    for (const CodeRef &r : refs)
        for (size_t i = 0; i < r.width && r.at + i < size; ++i)
            out[static_cast<size_t>(r.at + i)] = 0;
    return out;
}

// What each matched place says of where old addresses went: a reference's
// target (old target -> new target, the same reference in both), and the
// place itself (where its bytes lie in each).
struct Sample {
    uint64_t address;
    int64_t shift;
};

void Collect(const Image &o, const Image &n, const std::vector<DeltaCopy> &copies, std::vector<Sample> &targets,
             std::vector<Sample> &places)
{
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
// give, held until the next address that says otherwise. A lone place
// (one sample) that departs from its neighbours on both sides is noise: an
// anchor pair costs more than the few references it would mend.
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
    // Runs of one shift, each with its support.
    struct Run {
        uint64_t address;
        int64_t shift;
        size_t weight;
    };
    std::vector<Run> runs;
    for (const Point &p : points) {
        if (!runs.empty() && runs.back().shift == p.shift)
            runs.back().weight += p.weight;
        else
            runs.push_back({p.address, p.shift, p.weight});
    }
    std::vector<Run> kept;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool lone = runs[i].weight < 2 && !kept.empty() && i + 1 < runs.size() &&
                          runs[i + 1].shift == kept.back().shift;
        if (lone)
            continue;
        if (!kept.empty() && kept.back().shift == runs[i].shift)
            kept.back().weight += runs[i].weight;
        else
            kept.push_back(runs[i]);
    }
    CodeMap map;
    map.kind = kind;
    map.newBase = newBase;
    const uint64_t limit = CodeAddressLimit(kind);
    int64_t shift = 0;
    for (const Run &r : kept) {
        if (r.shift == shift || r.address >= limit)
            continue;
        const int64_t moved = static_cast<int64_t>(r.address) + r.shift;
        if (moved < 0 || static_cast<uint64_t>(moved) >= limit)
            continue;
        map.anchors.push_back({r.address, r.shift});
        shift = r.shift;
    }
    // Beyond the bound, the rest of the image keeps the last shift.
    if (map.anchors.size() > kMaxCodeAnchors)
        map.anchors.resize(kMaxCodeAnchors);
    return map;
}

}  // namespace

std::vector<DeltaCopy> CopiesOf(const std::vector<uint8_t> &commands)
{
    std::vector<DeltaCopy> out;
    size_t at = 0;
    uint64_t newPos = 0, oldPos = 0;
    while (at < commands.size()) {
        uint64_t literal, copy, where;
        if (!Varint(commands, at, literal) || !Varint(commands, at, copy) || !Varint(commands, at, where))
            break;
        newPos += literal;
        const uint64_t length = copy >> 1;
        if ((copy & 1) == 0) {
            oldPos += static_cast<uint64_t>(static_cast<int64_t>(where >> 1) ^ -static_cast<int64_t>(where & 1));
            if (length > 0)
                out.push_back({newPos, oldPos, length});
            oldPos += length;
        }
        newPos += length;
    }
    return out;
}

bool BuildCodeDelta(const uint8_t *old, size_t oldSize, const uint8_t *neu, size_t newSize, EntryParts &parts,
                    CodeDeltaStats *stats)
{
    Image o(old, oldSize), n(neu, newSize);
    if (!o.Open() || !n.Open() || o.image->Kind() != n.image->Kind() ||
        !IsSaneImageBase(n.image->Kind(), n.image->ImageBase()))
        return false;
    std::vector<DeltaCopy> copies;
    {
        const std::vector<uint8_t> blindOld = Blind(old, oldSize, o.refs), blindNew = Blind(neu, newSize, n.refs);
        copies = CopiesOf(BuildDelta(blindOld.data(), oldSize, blindNew.data(), newSize).part[kStreamCommands]);
    }
    std::vector<Sample> targets, places;
    Collect(o, n, copies, targets, places);
    const size_t votes = targets.size();
    targets.insert(targets.end(), places.begin(), places.end());
    CodeMap map = MapFrom(o.image->Kind(), n.image->ImageBase(), std::move(targets));
    std::vector<uint8_t> predicted;
    if (PredictWhole(*o.image, o.bytes, map, predicted) != kPatchOk)
        return false;
    EntryParts delta = BuildDelta(predicted.data(), predicted.size(), neu, newSize);
    std::vector<uint8_t> commands;
    PutCodeMap(commands, map);
    commands.insert(commands.end(), delta.part[kStreamCommands].begin(), delta.part[kStreamCommands].end());
    delta.part[kStreamCommands] = std::move(commands);
    parts = std::move(delta);
    if (stats) {
        stats->oldRefs = o.refs.size();
        stats->newRefs = n.refs.size();
        stats->votes = votes;
        stats->anchors = map.anchors.size();
    }
    return true;
}
