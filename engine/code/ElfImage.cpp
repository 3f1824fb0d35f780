/*
 * Reads an ELF x86-64 file's section headers into an image layout and finds the 64-bit pointers
 * its relative relocations describe. OpenElf has ReadSections check the headers, builds the layout
 * and table list, then calls ElfImage::Open, which must succeed before the image is handed out.
 * Open indexes the relocation tables as ascending runs with a point at intervals, so that
 * AbsoluteIn and InPlace can answer for a range without reading whole tables. A file that fails a
 * check yields kPatchOk and a null image; other results come from failed reads.
 */
#include "ElfImage.h"

#include <algorithm>

#include "ChunkReader.h"
#include "RefImage.h"

namespace {

// Bounds the section table read into memory to 4096 * 64 bytes, 256 KiB.
constexpr uint32_t kMaxSections = 4096;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;
constexpr uint64_t kShfAlloc = 2;
constexpr uint64_t kShfExecinstr = 4;
constexpr uint32_t kRelative = 8;  // R_X86_64_RELATIVE
// An entry holds the address at 0, the type in the low 32 bits at 8 and the addend at 16.
constexpr uint32_t kRelaBytes = 24;
// Linkers sort the relative relocations by address: a table in more pieces
// than this is not one we read.
constexpr size_t kMaxRuns = 1024;
// Every this many relative entries of a sorted run, where it stands.
constexpr uint32_t kRunStep = 256;

struct RelaTable {
    uint64_t offset;
    uint32_t count;
};

// A piece of a relocation table whose relative entries' addresses do not
// go down: from `entry` on, up to the next point's entry or the run's end.
struct RunPoint {
    uint64_t address;  // that of the entry
    uint32_t entry;
};

// Its points go from `first` up to the next run's `first`, or to the end of m_points for the last
// run.
struct RelaRun {
    uint32_t table;
    uint32_t end;    // the entry past its last
    uint32_t first;  // its first point
};

bool Inside(const AddressRange &r, uint64_t a)
{
    return a >= r.begin && a < r.end;
}

class ElfImage final : public RefImage {
public:
    ElfImage(uint64_t fileSize, ImageLayout layout, std::vector<RelaTable> tables)
        : RefImage(fileSize, std::move(layout)), m_tables(std::move(tables))
    {
    }
    int Open(ImageBytes &bytes, bool &clean);

private:
    int AbsoluteIn(ChunkReader &tables, const Window &window, uint64_t from, uint64_t to, std::vector<CodeRef> &refs,
        std::vector<Body> &bodies) const override;
    uint64_t IndexBytes() const override
    {
        return m_tables.capacity() * sizeof(RelaTable) + m_runs.capacity() * sizeof(RelaRun) +
               m_points.capacity() * sizeof(RunPoint);
    }
    int InPlace(ChunkReader &tables, const Window &window, const LoadedRun &run, uint64_t from, uint64_t to,
        std::vector<CodeRef> &refs, std::vector<Body> &bodies) const;

    const std::vector<RelaTable> m_tables;
    std::vector<RelaRun> m_runs;
    std::vector<RunPoint> m_points;
};

// Splits each table into runs wherever a relative entry's address drops: 10, 20, 30, 5, 15 become
// entries 0 to 2 and 3 to 4. Equal addresses stay in one run. `clean` stays false, with kPatchOk,
// when there are too many runs.
int ElfImage::Open(ImageBytes &bytes, bool &clean)
{
    clean = false;
    ChunkReader reader(bytes);
    for (uint32_t t = 0; t < m_tables.size(); ++t) {
        uint64_t last = 0;
        uint32_t inRun = 0;
        bool open = false;
        for (uint32_t i = 0; i < m_tables[t].count; ++i) {
            const uint8_t *e = reader.At(m_tables[t].offset + uint64_t{kRelaBytes} * i, kRelaBytes);
            if (e == nullptr)
                return reader.Result();
            if (Le32At(e + 8) != kRelative)
                continue;
            const uint64_t address = Le64(e);
            if (!open || address < last) {
                if (open)
                    m_runs.back().end = i;
                if (m_runs.size() >= kMaxRuns)
                    return kPatchOk;
                // `end` is the table's count until a later drop in address closes the run earlier.
                m_runs.push_back(RelaRun{t, m_tables[t].count, static_cast<uint32_t>(m_points.size())});
                open = true;
                inRun = 0;
            }
            // Counts relative entries only, and restarts with each run, so every run has a point
            // at its first relative entry and InPlace never searches an empty list.
            if (inRun++ % kRunStep == 0)
                m_points.push_back(RunPoint{address, i});
            last = address;
        }
    }
    if (int r = Sweep(bytes); r != kPatchOk)
        return r;
    clean = true;
    return kPatchOk;
}

// Finds the pointers of one loaded run whose bodies start in [from, to). The relocation entries
// come through `tables`, since they may lie far from the window, while the pointers' own bytes
// come from the window.
int ElfImage::InPlace(ChunkReader &tables, const Window &window, const LoadedRun &run, uint64_t from, uint64_t to,
    std::vector<CodeRef> &refs, std::vector<Body> &bodies) const
{
    // The range is clipped to the run and turned into addresses, as the relocations are sorted by
    // these. A run at offset 0x1000, address 0x3000 and size 0x200, asked for [0x1080, 0x1400),
    // gives v0 = 0x3080 and v1 = 0x3200.
    const uint64_t v0 = run.address + (std::max(from, run.offset) - run.offset);
    const uint64_t v1 = run.address + (std::min(to, run.offset + run.size) - run.offset);
    for (size_t k = 0; k < m_runs.size(); ++k) {
        const RelaRun &rr = m_runs[k];
        const uint32_t pointsEnd = k + 1 < m_runs.size() ? m_runs[k + 1].first : static_cast<uint32_t>(m_points.size());
        // The last point before v0: every entry before it lies before v0.
        auto it = std::lower_bound(m_points.begin() + rr.first, m_points.begin() + pointsEnd, v0,
            [](const RunPoint &p, uint64_t a) { return p.address < a; });
        // Steps back even from a point exactly at v0, because entries with the same address may
        // stand before it. With points at 0x100 and 0x900 and v0 = 0x900, reading starts at 0x100.
        // If no point is lower, it starts at the run's first.
        if (it != m_points.begin() + rr.first)
            --it;
        const RelaTable &t = m_tables[rr.table];
        for (uint32_t i = it->entry; i < rr.end; ++i) {
            const uint8_t *e = tables.At(t.offset + uint64_t{kRelaBytes} * i, kRelaBytes);
            if (e == nullptr)
                return tables.Result();
            if (Le32At(e + 8) != kRelative)
                continue;
            const uint64_t address = Le64(e), addend = Le64(e + 16);
            // Addresses do not go down within a run, so nothing after this entry can be in range.
            if (address >= v1)
                break;
            // The whole 8-byte pointer must fit in the run. The subtraction cannot wrap, as the
            // address is already known to be between v0 and v1.
            if (address < v0 || run.address + run.size - address < 8)
                continue;
            const uint64_t at = run.offset + (address - run.address);
            // Only a pointer whose file bytes equal the addend can be rebuilt from its target.
            // Otherwise the 8 bytes are reported in `bodies`, as a relocated place that gives no
            // reference.
            if (Le64(window.data + (at - window.begin)) == addend && Inside(m_layout.image, addend))
                refs.push_back(CodeRef{at, addend, RefKind::Absolute, 8, 0});
            else
                bodies.push_back(Body{at, 8});
        }
    }
    return kPatchOk;
}

int ElfImage::AbsoluteIn(ChunkReader &tables, const Window &window, uint64_t from, uint64_t to,
    std::vector<CodeRef> &refs, std::vector<Body> &bodies) const
{
    // The relocation entries themselves: their address and addend fields.
    for (const RelaTable &t : m_tables) {
        const uint64_t end = t.offset + uint64_t{kRelaBytes} * t.count;
        // The addend sits 16 bytes into its entry, so an entry that starts up to 16 bytes before
        // `from` can still have a field in range.
        if (!Overlap(t.offset, end, from >= 16 ? from - 16 : 0, to))
            continue;
        // For a table at 0 and `from` = 64 this gives entry 2, which starts at 48 and has its
        // addend at 64. Rounding down may admit one entry too early; the field tests below drop
        // it.
        const uint64_t first = from >= t.offset + 16 ? (from - 16 - t.offset) / kRelaBytes : 0;
        // Rounded up, to take in an entry that `to` cuts: with the table at 0 and `to` = 50,
        // entries 0 to 2 are visited.
        const uint64_t last = std::min<uint64_t>(t.count, (to - t.offset + kRelaBytes - 1) / kRelaBytes);
        for (uint64_t i = first; i < last; ++i) {
            const uint64_t at = t.offset + kRelaBytes * i;
            const uint8_t *e = window.data + (at - window.begin);
            if (Le32At(e + 8) != kRelative)
                continue;
            const uint64_t address = Le64(e), addend = Le64(e + 16);
            // Each field is tested alone because a range may begin or end inside an entry.
            // Adjacent ranges then report each field once between them.
            if (at >= from && at < to && Inside(m_layout.image, address))
                refs.push_back(CodeRef{at, address, RefKind::Absolute, 8, 0});
            if (at + 16 >= from && at + 16 < to && Inside(m_layout.image, addend))
                refs.push_back(CodeRef{at + 16, addend, RefKind::Absolute, 8, 0});
        }
    }
    // The pointers they relocate, where they hold the addend.
    for (const LoadedRun &run : m_layout.runs)
        if (Overlap(run.offset, run.offset + run.size, from, to))
            if (int r = InPlace(tables, window, run, from, to, refs, bodies); r != kPatchOk)
                return r;
    return kPatchOk;
}

struct Section {
    uint32_t type;
    uint64_t flags, address, offset, size, entrySize;
};

// Fills `sections` from the header table. `clean` is true only if every check passed; when it is
// false, `sections` may be partly filled and must not be used.
int ReadSections(ImageBytes &bytes, std::vector<Section> &sections, bool &clean)
{
    clean = false;
    const uint64_t fileSize = bytes.Size();
    if (fileSize < 64)
        return kPatchOk;
    uint8_t h[64];
    if (int r = bytes.Read(0, h, sizeof h); r != kPatchOk)
        return r;
    const uint16_t type = Le16(h + 16);
    // Accepts 64-bit little-endian files of version 1, executable (2) or shared (3), for machine
    // 62, x86-64.
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 2 || h[5] != 1 || h[6] != 1 ||
        (type != 2 && type != 3) || Le16(h + 18) != 62 || Le32At(h + 20) != 1)
        return kPatchOk;
    const uint64_t tableAt = Le64(h + 40);
    const uint32_t entrySize = Le16(h + 58), count = Le16(h + 60);
    // `tableAt` is compared first so that the subtraction after it cannot wrap.
    if (entrySize != 64 || count == 0 || count > kMaxSections || tableAt > fileSize ||
        uint64_t{count} * 64 > fileSize - tableAt)
        return kPatchOk;
    std::vector<uint8_t> table(count * 64u);
    if (int r = bytes.Read(tableAt, table.data(), table.size()); r != kPatchOk)
        return r;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *s = table.data() + 64 * i;
        Section sec{Le32At(s + 4), Le64(s + 8), Le64(s + 16), Le64(s + 24), Le64(s + 32), Le64(s + 56)};
        // Null and NOBITS sections own no bytes in the file, so their offset and size are not held
        // to its length.
        if (sec.type != 0 && sec.type != kShtNobits && (sec.offset > fileSize || sec.size > fileSize - sec.offset))
            return kPatchOk;
        // Keeps address + size from wrapping when OpenElf builds its ranges.
        if ((sec.flags & kShfAlloc) && sec.address > UINT64_MAX - sec.size)
            return kPatchOk;
        // Whole 24-byte entries, few enough for the 32-bit count in RelaTable.
        if (sec.type == kShtRela &&
            (sec.entrySize != kRelaBytes || sec.size % kRelaBytes != 0 || sec.size / kRelaBytes > UINT32_MAX))
            return kPatchOk;
        sections.push_back(sec);
    }
    clean = true;
    return kPatchOk;
}

}  // namespace

int OpenElf(ImageBytes &bytes, std::unique_ptr<CodeImage> &image)
{
    image.reset();
    std::vector<Section> sections;
    bool clean;
    if (int r = ReadSections(bytes, sections, clean); r != kPatchOk || !clean)
        return r;
    ImageLayout l;
    l.kind = ImageKind::Elf64;
    l.mode64 = true;
    // Starts inverted so that the first loaded section sets both ends; if none does, it is reset
    // to an empty range below.
    l.image = AddressRange{UINT64_MAX, 0};
    std::vector<RelaTable> tables;
    for (const Section &s : sections) {
        // The dynamic relocations, which the loader reads: loaded themselves.
        if (s.type == kShtRela && (s.flags & kShfAlloc) && s.size != 0)
            tables.push_back(RelaTable{s.offset, static_cast<uint32_t>(s.size / kRelaBytes)});
        if (!(s.flags & kShfAlloc) || s.size == 0)
            continue;
        l.image.begin = std::min(l.image.begin, s.address);
        l.image.end = std::max(l.image.end, s.address + s.size);
        // NOBITS sections, such as .bss, have already widened the image, so pointers into them
        // count as inside it, but they have no file bytes to make a run of.
        if (s.type == kShtNobits || s.type == 0)
            continue;
        const bool code = (s.flags & kShfExecinstr) != 0;
        l.runs.push_back(LoadedRun{s.offset, s.size, s.address, code, true});
        if (code)
            l.code.push_back(AddressRange{s.address, s.address + s.size});
    }
    if (l.image.begin > l.image.end)
        l.image = AddressRange{};
    if (!SortRuns(l.runs) || !SortRanges(l.code))
        return kPatchOk;
    auto elf = std::make_unique<ElfImage>(bytes.Size(), std::move(l), std::move(tables));
    // `image` is still null here and stays so on a failed read or an unclean table; only a fully
    // indexed image is handed over.
    if (int r = elf->Open(bytes, clean); r != kPatchOk || !clean)
        return r;
    image = std::move(elf);
    return kPatchOk;
}
