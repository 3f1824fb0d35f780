#include "PredictedOld.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>

#include "patch_result.h"

namespace {

// The bytes the reference would have in the new file, little-endian; false
// where it has none to predict (a body not loaded).
bool Predicted(const CodeImage &image, const CodeMap &map, const CodeRef &ref, uint64_t &value)
{
    if (ref.kind == RefKind::Absolute) {
        value = map.newBase + map.Map(ref.target);
        return true;
    }
    uint64_t address;
    if (ref.kind != RefKind::Relative || !image.AddressOf(ref.at, address))
        return false;
    value = map.Map(ref.target) - (map.Map(address) + 4 + ref.tail);
    return true;
}

}  // namespace

void PredictRefs(const CodeImage &image, const CodeMap &map, const std::vector<CodeRef> &refs, uint64_t from,
                 uint8_t *data, size_t n)
{
    const uint64_t to = from + n;
    for (const CodeRef &ref : refs) {
        const size_t width = std::min<size_t>(ref.width, kMaxRefWidth);
        if (ref.at >= to || ref.at + width <= from)
            continue;
        uint64_t value;
        if (!Predicted(image, map, ref, value))
            continue;
        for (size_t i = 0; i < width; ++i) {
            const uint64_t at = ref.at + i;
            if (at >= from && at < to)
                data[at - from] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

int PredictWhole(const CodeImage &image, ImageBytes &bytes, const CodeMap &map, std::vector<uint8_t> &data)
{
    data.resize(static_cast<size_t>(bytes.Size()));
    if (!data.empty())
        if (int r = bytes.Read(0, data.data(), data.size()))
            return r;
    std::vector<CodeRef> refs;
    if (int r = image.RefsIn(bytes, 0, data.size(), refs))
        return r;
    PredictRefs(image, map, refs, 0, data.data(), data.size());
    return kPatchOk;
}

int PredictedOld::Bytes::Read(uint64_t offset, uint8_t *dst, size_t n)
{
    if (offset > m_size || n > m_size - offset)
        return kPatchBadDelta;
    // The image's pass over its code when it is opened reads it all: each
    // read is work the caller may stop, and a time to call back.
    if (!m_tick())
        return kPatchCancelled;
    return m_read(offset, dst, n);
}

PredictedOld::PredictedOld(const OldRead &read, uint64_t size, std::unique_ptr<CodeImage> image, CodeMap map,
                           const WorkTick &tick)
    : m_read(read),
      m_size(size),
      m_tick(tick),
      m_bytes(read, size, tick),
      m_image(std::move(image)),
      m_map(std::move(map)),
      // No more room than the file needs: a step may go through many small files.
      m_cache(static_cast<size_t>(std::min<uint64_t>(kSlots, size / kWindow + 1)),
              static_cast<size_t>(std::min<uint64_t>(kWindow, std::max<uint64_t>(size, 1))))
{
}

int PredictedOld::Open(const OldRead &read, uint64_t size, const MapByte &mapByte, uint64_t mapBytes,
                       const WorkTick &tick, std::unique_ptr<PredictedOld> &out)
{
    Bytes bytes(read, size, tick);
    std::unique_ptr<CodeImage> image;
    if (int r = OpenCodeImage(bytes, image))
        return r;
    if (!image)
        return kPatchBadDelta;
    // A map of half a million anchors takes a while to read: a time to call
    // back, and to stop.
    size_t taken = 0;
    const MapByte ticking = [&](uint8_t &b) {
        if (++taken % (64 << 10) == 0 && !tick())
            return static_cast<int>(kPatchCancelled);
        return mapByte(b);
    };
    CodeMap map;
    if (int r = ReadCodeMap(ticking, mapBytes, image->Kind(), size, map))
        return r;
    out.reset(new PredictedOld(read, size, std::move(image), std::move(map), tick));
    return kPatchOk;
}

int PredictedOld::Load(uint64_t window, uint8_t *room)
{
    // Predicting a window is work the caller may stop.
    if (!m_tick())
        return kPatchCancelled;
    const uint64_t start = window * kWindow;
    const size_t have = static_cast<size_t>(std::min<uint64_t>(kWindow, m_size - start));
    if (int r = m_read(start, room, have))
        return r;
    m_refs.clear();
    if (int r = m_image->RefsIn(m_bytes, start >= kMaxRefWidth ? start - (kMaxRefWidth - 1) : 0, start + have, m_refs))
        return r;
    PredictRefs(*m_image, m_map, m_refs, start, room, have);
    return kPatchOk;
}

int PredictedOld::Read(uint64_t offset, uint8_t *dst, size_t n)
{
    if (offset > m_size || n > m_size - offset)
        return kPatchBadDelta;
    while (n > 0) {
        const uint64_t window = offset / kWindow, start = window * kWindow;
        const uint8_t *data;
        if (int r = m_cache.Get(window, [&](uint8_t *room) { return Load(window, room); }, data))
            return r;
        const size_t from = static_cast<size_t>(offset - start);
        const size_t take = std::min<uint64_t>(n, std::min<uint64_t>(kWindow, m_size - start) - from);
        memcpy(dst, data + from, take);
        dst += take;
        offset += take;
        n -= take;
    }
    return kPatchOk;
}

uint64_t PredictedBytes(const std::vector<OldRange> &reads)
{
    // The windows as the cache holds them: the least recently used goes.
    constexpr uint64_t kWindow = PredictedOld::kWindow;
    std::list<uint64_t> order;  // most recent first
    std::unordered_map<uint64_t, std::list<uint64_t>::iterator> held;
    uint64_t predicted = 0;
    for (const OldRange &r : reads) {
        if (r.length == 0)
            continue;
        for (uint64_t w = r.from / kWindow, last = (r.from + r.length - 1) / kWindow; w <= last; ++w) {
            auto it = held.find(w);
            if (it != held.end()) {
                order.splice(order.begin(), order, it->second);
                continue;
            }
            predicted += kWindow;
            if (held.size() == PredictedOld::kSlots) {
                held.erase(order.back());
                order.pop_back();
            }
            order.push_front(w);
            held[w] = order.begin();
        }
    }
    return predicted;
}
