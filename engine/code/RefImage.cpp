#include "RefImage.h"

#include <algorithm>
#include <new>

#include "patch_result.h"

namespace {

// The file is taken a window at a time: what a window holds is bounded, and
// its references do not depend on where the windows fall.
constexpr uint64_t kWindowBytes = 64 * 1024;

bool ByPlace(const CodeRef &a, const CodeRef &b)
{
    return a.at != b.at ? a.at < b.at : a.target < b.target;
}

bool Same(const CodeRef &a, const CodeRef &b)
{
    return a.at == b.at && a.target == b.target && a.width == b.width;
}

bool BodyOrder(const RelocatedBody &a, const RelocatedBody &b)
{
    return a.at != b.at ? a.at < b.at : a.width < b.width;
}

bool SameBody(const RelocatedBody &a, const RelocatedBody &b)
{
    return a.at == b.at && a.width == b.width;
}

}  // namespace

bool RefImage::AddressOf(uint64_t offset, uint64_t &address) const
{
    const std::vector<LoadedRun> &runs = m_layout.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), offset,
        [](uint64_t o, const LoadedRun &r) { return o < r.offset; });
    if (it == runs.begin() || offset - (it - 1)->offset >= (it - 1)->size)
        return false;
    address = (it - 1)->address + (offset - (it - 1)->offset);
    return true;
}

bool RefImage::Loads(uint64_t from, uint64_t to) const
{
    const std::vector<LoadedRun> &runs = m_layout.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), from,
        [](uint64_t o, const LoadedRun &r) { return o < r.offset; });
    if (it != runs.begin() && (it - 1)->offset + (it - 1)->size > from)
        return true;
    return it != runs.end() && it->offset < to;
}

int RefImage::RefsIn(ImageBytes &bytes, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const
{
    try {
        return Windows(bytes, from, to, out);
    } catch (const std::bad_alloc &) {
        return kPatchOutOfMemory;
    }
}

int RefImage::Windows(ImageBytes &bytes, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const
{
    to = std::min(to, m_fileSize);
    std::vector<uint8_t> buf;
    std::vector<CodeRef> absolute, kept, relative;
    std::vector<Body> bodies;
    ChunkReader tables(bytes);
    for (uint64_t w = from; w < to;) {
        const uint64_t wEnd = to - w > kWindowBytes ? w + kWindowBytes : to;
        if (!Loads(w, wEnd)) {
            w = wEnd;  // every reference's body is loaded
            continue;
        }
        Window window;
        window.begin = w > kSweepBefore ? w - kSweepBefore : 0;
        window.end = std::min(m_fileSize, wEnd + kSweepAfter);
        buf.resize(static_cast<size_t>(window.end - window.begin));
        if (int r = bytes.Read(window.begin, buf.data(), buf.size()); r != kPatchOk)
            return r;
        window.data = buf.data();

        // The absolute references: every one listed around the window, each
        // once; one whose body shares a byte with another relocated body is
        // none.
        absolute.clear();
        bodies.clear();
        const uint64_t lo = w > kAround ? w - kAround : 0;
        if (int r = AbsoluteIn(tables, window, lo, wEnd + kAround, absolute, bodies); r != kPatchOk)
            return r;
        for (const CodeRef &c : absolute)
            bodies.push_back(Body{c.at, c.width});
        std::sort(absolute.begin(), absolute.end(), ByPlace);
        absolute.erase(std::unique(absolute.begin(), absolute.end(), Same), absolute.end());
        std::sort(bodies.begin(), bodies.end(), BodyOrder);
        bodies.erase(std::unique(bodies.begin(), bodies.end(), SameBody), bodies.end());

        relative.clear();
        SweepRefs(m_layout, m_points, window, w, wEnd, relative);

        kept.clear();
        for (size_t i = 0; i < absolute.size(); ++i) {
            const CodeRef &c = absolute[i];
            if (c.at < w || c.at >= wEnd)
                continue;
            // Two targets for one body, or another body on its bytes.
            bool clashes = (i > 0 && absolute[i - 1].at == c.at) || (i + 1 < absolute.size() && absolute[i + 1].at == c.at);
            auto b = std::lower_bound(bodies.begin(), bodies.end(), Body{c.at > kAround ? c.at - kAround : 0, 0}, BodyOrder);
            for (; b != bodies.end() && b->at < c.at + c.width; ++b)
                clashes |= b->at + b->width > c.at && !(b->at == c.at && b->width == c.width);
            if (!clashes)
                kept.push_back(c);
        }
        // Both in order of `at`; a relative body on a relocated one's bytes
        // is dropped.
        size_t k = 0;     // the absolute references written so far
        size_t near = 0;  // the first relocated body that may still touch a relative one
        for (const CodeRef &r : relative) {
            while (k < kept.size() && kept[k].at < r.at)
                out.push_back(kept[k++]);
            while (near < bodies.size() && bodies[near].at + kAround <= r.at)
                ++near;
            bool hit = false;
            for (size_t j = near; j < bodies.size() && bodies[j].at < r.at + 4; ++j)
                hit |= bodies[j].at + bodies[j].width > r.at;
            if (!hit)
                out.push_back(r);
        }
        while (k < kept.size())
            out.push_back(kept[k++]);
        w = wEnd;
    }
    return kPatchOk;
}

uint64_t RefImage::HeldBytes() const
{
    return sizeof(*this) + m_layout.runs.capacity() * sizeof(LoadedRun) +
           m_layout.code.capacity() * sizeof(AddressRange) + m_points.first.capacity() * sizeof(uint32_t) +
           m_points.ahead.capacity() + IndexBytes();
}
