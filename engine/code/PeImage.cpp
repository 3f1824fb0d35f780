#include "PeImage.h"

#include <algorithm>

#include "ChunkReader.h"
#include "RefImage.h"

namespace {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kRelocDirectory = 5;
constexpr unsigned kRelHighLow = 3;
constexpr unsigned kRelHighAdj = 4;  // takes the entry after it as its parameter
constexpr unsigned kRelDir64 = 10;
// A page's block lists each of its offsets once or twice at most.
constexpr uint32_t kMaxBlockEntries = 8192;

// One block of the base relocation table: a page and its entries.
struct RelocBlock {
    uint32_t page;
    uint32_t entries;  // the file offset of its entries
    uint32_t count;
};

class PeImage final : public RefImage {
public:
    PeImage(uint64_t fileSize, ImageLayout layout, uint32_t imageSize, std::vector<RelocBlock> blocks)
        : RefImage(fileSize, std::move(layout)), m_imageSize(imageSize), m_blocks(std::move(blocks))
    {
    }
    int Open(ImageBytes &bytes) { return Sweep(bytes); }

private:
    int AbsoluteIn(ChunkReader &tables, const Window &window, uint64_t from, uint64_t to, std::vector<CodeRef> &refs,
        std::vector<Body> &bodies) const override;
    uint64_t IndexBytes() const override { return m_blocks.capacity() * sizeof(RelocBlock); }

    const uint32_t m_imageSize;
    const std::vector<RelocBlock> m_blocks;  // sorted by page
};

int PeImage::AbsoluteIn(ChunkReader &tables, const Window &window, uint64_t from, uint64_t to,
    std::vector<CodeRef> &refs, std::vector<Body> &bodies) const
{
    const bool pe64 = m_layout.kind == ImageKind::Pe32Plus;
    const uint8_t width = pe64 ? 8 : 4;
    const unsigned type = pe64 ? kRelDir64 : kRelHighLow;
    for (const LoadedRun &run : m_layout.runs) {
        const uint64_t end = run.offset + run.size;
        if (!run.section || !Overlap(run.offset, end, from, to))
            continue;
        const uint64_t r0 = run.address + (std::max(from, run.offset) - run.offset);
        const uint64_t r1 = run.address + (std::min(to, end) - run.offset);
        const uint64_t firstPage = r0 >= 0xFFF ? r0 - 0xFFF : 0;
        auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), firstPage,
            [](const RelocBlock &b, uint64_t page) { return b.page < page; });
        for (; it != m_blocks.end() && it->page < r1; ++it) {
            const uint8_t *entries = tables.At(it->entries, 2 * it->count);
            if (entries == nullptr)
                return tables.Result();
            for (uint32_t i = 0; i < it->count; ++i) {
                const unsigned e = Le16(entries + 2 * i);
                if ((e >> 12) == kRelHighAdj) {
                    ++i;
                    continue;
                }
                const uint64_t rva = static_cast<uint64_t>(it->page) + (e & 0xFFF);
                if ((e >> 12) != type || rva < r0 || rva >= r1 || rva + width > run.address + run.size)
                    continue;
                const uint64_t at = run.offset + (rva - run.address);
                const uint8_t *p = window.data + (at - window.begin);
                const uint64_t target = pe64 ? Le64(p) - m_layout.base
                                             : static_cast<uint32_t>(Le32At(p) - static_cast<uint32_t>(m_layout.base));
                if (target < m_imageSize)
                    refs.push_back(CodeRef{at, target, RefKind::Absolute, width, 0});
                else
                    bodies.push_back(Body{at, width});
            }
        }
    }
    return kPatchOk;
}

// What the headers and the relocation table say, every field checked
// (ReadPeHeaders: `clean` false for a file that is not an image we read).
struct PeHeaders {
    ImageLayout layout;
    uint32_t imageSize = 0;
    std::vector<RelocBlock> blocks;
};

// `n` bytes at `offset`, when the file has them (`inside`).
int ReadAt(ImageBytes &bytes, uint64_t offset, std::vector<uint8_t> &dst, uint64_t n, bool &inside)
{
    inside = offset <= bytes.Size() && n <= bytes.Size() - offset;
    if (!inside)
        return kPatchOk;
    dst.resize(static_cast<size_t>(n));
    return bytes.Read(offset, dst.data(), dst.size());
}

int ReadRelocations(ImageBytes &bytes, uint64_t offset, uint32_t size, PeHeaders &h, bool &clean)
{
    clean = false;
    ChunkReader reader(bytes);
    // A legitimate table has a block per relocated page at most (seldom two).
    const uint64_t maxBlocks = bytes.Size() / 512 + 64;
    for (uint32_t o = 0; o < size;) {
        if (size - o < 8)
            return kPatchOk;
        const uint8_t *p = reader.At(offset + o, 8);
        if (p == nullptr)
            return reader.Result();
        const uint32_t page = Le32At(p), blockSize = Le32At(p + 4);
        if (blockSize < 8 || blockSize > size - o || blockSize % 2 != 0 || (blockSize - 8) / 2 > kMaxBlockEntries ||
            page >= h.imageSize)
            return kPatchOk;
        if (blockSize > 8) {
            if (h.blocks.size() >= maxBlocks)
                return kPatchOk;
            h.blocks.push_back(RelocBlock{page, static_cast<uint32_t>(offset + o + 8), (blockSize - 8) / 2});
        }
        o += blockSize;
    }
    std::stable_sort(h.blocks.begin(), h.blocks.end(),
        [](const RelocBlock &a, const RelocBlock &b) { return a.page < b.page; });
    clean = true;
    return kPatchOk;
}

int ReadPeHeaders(ImageBytes &bytes, PeHeaders &h, bool &clean)
{
    clean = false;
    const uint64_t fileSize = bytes.Size();
    std::vector<uint8_t> dos, nt, table;
    bool inside;
    if (int r = ReadAt(bytes, 0, dos, 64, inside); r != kPatchOk || !inside)
        return r;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return kPatchOk;
    const uint32_t lfanew = Le32At(dos.data() + 0x3C);
    if (int r = ReadAt(bytes, lfanew, nt, 24, inside); r != kPatchOk || !inside)
        return r;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0)
        return kPatchOk;
    const uint16_t machine = Le16(nt.data() + 4);
    const uint32_t sections = Le16(nt.data() + 6);
    const uint32_t optionalSize = Le16(nt.data() + 20);
    if ((machine != kMachineI386 && machine != kMachineAmd64) || sections == 0 || sections > kMaxSections)
        return kPatchOk;
    const bool pe64 = machine == kMachineAmd64;
    const uint32_t dirsAt = pe64 ? 112 : 96;
    std::vector<uint8_t> opt;
    if (optionalSize < dirsAt)
        return kPatchOk;
    if (int r = ReadAt(bytes, uint64_t{lfanew} + 24, opt, optionalSize, inside); r != kPatchOk || !inside)
        return r;
    if (Le16(opt.data()) != (pe64 ? 0x20b : 0x10b))
        return kPatchOk;
    const uint32_t dirs = Le32At(opt.data() + dirsAt - 4);
    if (dirs > 16 || optionalSize < dirsAt + 8 * dirs)
        return kPatchOk;
    ImageLayout &l = h.layout;
    l.kind = pe64 ? ImageKind::Pe32Plus : ImageKind::Pe32;
    l.mode64 = pe64;
    l.base = pe64 ? Le64(opt.data() + 24) : Le32At(opt.data() + 28);
    h.imageSize = Le32At(opt.data() + 56);
    const uint32_t headersSize = Le32At(opt.data() + 60);
    if (h.imageSize == 0)
        return kPatchOk;
    l.image = AddressRange{0, h.imageSize};

    if (int r = ReadAt(bytes, uint64_t{lfanew} + 24 + optionalSize, table, uint64_t{sections} * 40, inside);
        r != kPatchOk || !inside)
        return r;
    uint64_t firstRaw = fileSize, firstAddress = h.imageSize;
    std::vector<AddressRange> spans;
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t *s = table.data() + 40 * i;
        const uint32_t virtualSize = Le32At(s + 8), address = Le32At(s + 12);
        const uint32_t rawSize = Le32At(s + 16), rawAt = Le32At(s + 20), flags = Le32At(s + 36);
        // An old linker leaves the virtual size 0: the raw size is its size.
        const uint64_t span = virtualSize != 0 ? virtualSize : rawSize;
        if (uint64_t{address} + span > h.imageSize || (rawSize != 0 && uint64_t{rawAt} + rawSize > fileSize))
            return kPatchOk;
        if (span == 0)
            continue;
        spans.push_back(AddressRange{address, address + span});
        firstAddress = std::min<uint64_t>(firstAddress, address);
        if (flags & kScnMemExecute)
            l.code.push_back(AddressRange{address, address + span});
        const uint64_t loaded = std::min<uint64_t>(rawSize, span);
        if (loaded != 0) {
            l.runs.push_back(LoadedRun{rawAt, loaded, address, (flags & kScnMemExecute) != 0, true});
            firstRaw = std::min<uint64_t>(firstRaw, rawAt);
        }
    }
    // The headers are loaded at the image's start, up to the first section.
    const uint64_t headersEnd = std::min({uint64_t{headersSize}, fileSize, firstRaw, firstAddress});
    if (headersEnd != 0)
        l.runs.push_back(LoadedRun{0, headersEnd, 0, false, false});
    if (!SortRanges(spans) || !SortRuns(l.runs) || !SortRanges(l.code))
        return kPatchOk;

    if (dirs > kRelocDirectory) {
        const uint32_t relocAt = Le32At(opt.data() + dirsAt + 8 * kRelocDirectory);
        const uint32_t relocSize = Le32At(opt.data() + dirsAt + 8 * kRelocDirectory + 4);
        if (relocSize != 0) {
            // The table lies in one section's raw data.
            auto it = std::find_if(l.runs.begin(), l.runs.end(), [&](const LoadedRun &r) {
                return r.section && relocAt >= r.address && uint64_t{relocAt} + relocSize <= r.address + r.size;
            });
            if (it == l.runs.end())
                return kPatchOk;
            bool tableClean;
            if (int r = ReadRelocations(bytes, it->offset + (relocAt - it->address), relocSize, h, tableClean);
                r != kPatchOk || !tableClean)
                return r;
        }
    }
    clean = true;
    return kPatchOk;
}

}  // namespace

int OpenPe(ImageBytes &bytes, std::unique_ptr<CodeImage> &image)
{
    image.reset();
    PeHeaders h;
    bool clean;
    if (int r = ReadPeHeaders(bytes, h, clean); r != kPatchOk || !clean)
        return r;
    auto pe = std::make_unique<PeImage>(bytes.Size(), std::move(h.layout), h.imageSize, std::move(h.blocks));
    if (int r = pe->Open(bytes); r != kPatchOk)
        return r;
    image = std::move(pe);
    return kPatchOk;
}
