#include "HandImages.h"

#include <algorithm>
#include <initializer_list>
#include <random>

#include "CodeSweep.h"

namespace {

CodeRef Abs(uint64_t at, uint64_t target, uint8_t width)
{
    return CodeRef{at, target, RefKind::Absolute, width, 0};
}

CodeRef Rel(uint64_t at, uint64_t target, uint8_t tail = 0)
{
    return CodeRef{at, target, RefKind::Relative, 4, tail};
}

HandImage Pe32()
{
    PeLayout layout;
    layout.base = 0x400000;
    SectionLayout text;
    text.address = 0x1000;
    text.code = true;
    text.bytes = {
        0xE8, 0x1B, 0x00, 0x00, 0x00,        // 0: call 0x1020
        0xE9, 0xF6, 0x0F, 0x00, 0x00,        // 5: jmp 0x2000, data: not code
        0x0F, 0x84, 0x10, 0x00, 0x00, 0x00,  // 10: je 0x1020
        0xA1, 0x00, 0x20, 0x40, 0x00,        // 16: mov eax, [0x402000], relocated
        0xB8, 0x10, 0x10, 0x40, 0x00,        // 21: mov eax, 0x401010, relocated
        0xE8, 0x10, 0x00, 0x00, 0x00,        // 26: call 0x102F, a relocation on its last two bytes
        0x40, 0x00, 0xC0,                    // 31: inc eax; add al, al
        0xD6,                                // 34: not an instruction we know
        0xE8, 0xE6, 0xFF, 0xFF, 0xFF,        // 35: call 0x100E
        0xE8, 0x00, 0xE0, 0xFF, 0xFF,        // 40: call before the image
        0x90, 0x90, 0x90, 0xC3,              // 45
        0xE8, 0xCA, 0xFF, 0xFF, 0xFF,        // 49: call 0x1000 on a relocation whose target is outside
    };
    SectionLayout data;
    data.address = 0x2000;
    data.bytes = {
        0x00, 0x10, 0x40, 0x00,              // 0: 0x401000
        0x00, 0x00, 0x50, 0x00,              // 4: past the image
        0x00, 0x20, 0x40, 0x00,              // 8: relocated by kinds not ours
        0x10, 0x20, 0x40, 0x00, 0x40, 0x00,  // 12: two relocations sharing two bytes
        0x00, 0x00,                          // 18
        0x00, 0x10, 0x40, 0x00,              // 20: 0x401000, named by a HIGHADJ's parameter
        0x00, 0x00,                          // 24
        0x00, 0x10, 0x40, 0x00,              // 26: 0x401000 half past the virtual size
    };
    data.virtualSize = 28;
    layout.sections = {text, data};
    layout.blocks = {{0x1000, {0x3011, 0x3016, 0x301D, 0x3032, 0x0000}},
        {0x2000, {0x3000, 0x3004, 0x1008, 0xA008, 0x300C, 0x300E, 0x4010, 0x3014, 0x301A}}};
    HandImage h{"pe32", MakePe(layout), ImageKind::Pe32, layout.base, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1];
    h.refs = {Rel(t + 1, 0x1020), Rel(t + 12, 0x1020), Abs(t + 17, 0x2000, 4), Abs(t + 22, 0x1010, 4),
        Abs(t + 29, 0, 4), Rel(t + 36, 0x100E), Abs(d, 0x1000, 4)};
    return h;
}

HandImage Pe32Plus()
{
    PeLayout layout;
    layout.pe64 = true;
    layout.base = 0x140000000;
    SectionLayout text;
    text.address = 0x1000;
    text.code = true;
    text.bytes = {
        0xE8, 0x0B, 0x00, 0x00, 0x00,                                // 0: call 0x1010
        0x48, 0x8B, 0x05, 0xF4, 0x0F, 0x00, 0x00,                    // 5: mov rax, [rip+0xFF4]: 0x2000
        0xC7, 0x05, 0xEA, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 12: mov dword [0x2000], 1
        0x48, 0x8D, 0x05, 0x00, 0x00, 0x01, 0x00,                    // 22: lea rax, past the image
        0x48, 0xB8, 0x00, 0x10, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,  // 29: mov rax, 0x140001000, relocated
        0xC3,                                                        // 39
    };
    SectionLayout data;
    data.address = 0x2000;
    data.bytes = {0x00, 0x10, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00};
    layout.sections = {text, data};
    layout.blocks = {{0x1000, {0xA01F}}, {0x2000, {0xA000, 0x3008}}};
    HandImage h{"pe32plus", MakePe(layout), ImageKind::Pe32Plus, layout.base, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1];
    h.refs = {Rel(t + 1, 0x1010), Rel(t + 8, 0x2000), Rel(t + 14, 0x2000, 4), Abs(t + 31, 0x1000, 8),
        Abs(d, 0x1000, 8)};
    return h;
}

// `sorted`: the relocations in the order of their addresses, else the first
// one last, so that the table is in two sorted runs.
HandImage Elf(bool sorted)
{
    ElfLayout layout;
    SectionLayout text;
    text.address = 0x1000;
    text.code = true;
    text.bytes = {
        0xE8, 0x0B, 0x00, 0x00, 0x00,              // 0: call 0x1010
        0x48, 0x8D, 0x05, 0xF4, 0x1F, 0x00, 0x00,  // 5: lea rax, [rip+0x1FF4]: 0x3000
        0xE9, 0xEF, 0xEF, 0xFF, 0xFF,              // 12: jmp 0: not code
        0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,  // 17
    };
    SectionLayout data;
    data.address = 0x3000;
    data.bytes = {
        0x00, 0x10, 0, 0, 0, 0, 0, 0,  // 0: 0x1000, its addend
        0x34, 0x12, 0, 0, 0, 0, 0, 0,  // 8: not its addend
        0x00, 0x50, 0, 0, 0, 0, 0, 0,  // 16: relocated by a kind not ours
    };
    layout.sections = {text, data};
    // The first relocates the lea's displacement with what it does not
    // hold: the lea is no reference.
    std::vector<ElfLayout::Rela> relocs = {{0x1008, 8, 0x20}, {0x3000, 8, 0x1000}, {0x3008, 8, 0x1010},
        {0x3010, 1, 0x5000}, {0x7000, 8, 0x1000}, {0x100000, 8, 0x20}};
    if (!sorted)
        std::rotate(relocs.begin(), relocs.begin() + 1, relocs.end());
    layout.relocs = relocs;
    HandImage h{sorted ? "elf" : "elf_two_runs", MakeElf(layout), ImageKind::Elf64, 0, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1], r = h.image.relocs;
    // Where entry i of the sorted order landed.
    auto entry = [&](uint64_t i) { return r + 24 * (sorted ? i : (i + 5) % 6); };
    h.refs = {Rel(t + 1, 0x1010), Abs(d, 0x1000, 8)};
    std::vector<CodeRef> fields = {Abs(entry(0), 0x1008, 8), Abs(entry(1), 0x3000, 8),
        Abs(entry(1) + 16, 0x1000, 8), Abs(entry(2), 0x3008, 8), Abs(entry(2) + 16, 0x1010, 8),
        Abs(entry(4), 0x7000, 8), Abs(entry(4) + 16, 0x1000, 8)};
    std::sort(fields.begin(), fields.end(), [](const CodeRef &a, const CodeRef &b) { return a.at < b.at; });
    h.refs.insert(h.refs.end(), fields.begin(), fields.end());
    return h;
}

}  // namespace

std::vector<HandImage> MakeHandImages()
{
    return {Pe32(), Pe32Plus(), Elf(true), Elf(false)};
}

void PrintTo(const HandImage &h, std::ostream *os)
{
    *os << h.name;
}

namespace {

// Code made of instructions of known shapes, with its references noted as
// they are laid down, and data of pointers, relocated.
class Soup {
public:
    Soup(ImageKind kind, uint32_t seed) : m_kind(kind), m_random(seed) {}

    HandImage Make(const std::string &name)
    {
        const uint64_t textAddress = 0x1000, dataAddress = 0x1000 + Align(kCodeBytes);
        std::vector<Pending> pending;
        while (m_code.size() + 20 < kCodeBytes)
            Instruction(textAddress, dataAddress, pending);
        m_code.resize(kCodeBytes, 0x90);
        std::vector<uint8_t> data;
        std::vector<uint64_t> dataPointers;
        const unsigned width = m_kind == ImageKind::Pe32 ? 4 : 8;
        for (int i = 0; i < 600; ++i) {
            dataPointers.push_back(data.size());
            Put(data, Base() + textAddress + Pick(kCodeBytes), width);
            data.resize(data.size() + Pick(3) * 4);
        }
        SectionLayout text{textAddress, m_code, true, 0}, dataSection{dataAddress, data, false, 0};
        HandImage h{name, {}, m_kind, Base(), {}};
        if (m_kind == ImageKind::Elf64) {
            ElfLayout layout;
            layout.sections = {text, dataSection};
            layout.relaAddress = dataAddress + Align(data.size());
            for (uint64_t p : dataPointers)
                layout.relocs.push_back(ElfLayout::Rela{dataAddress + p, 8, Le(data, p, 8)});
            h.image = MakeElf(layout);
            for (size_t i = 0; i < dataPointers.size(); ++i) {
                const uint64_t entry = h.image.relocs + 24 * i;
                h.refs.push_back(Abs(h.image.sections[1] + dataPointers[i], Le(data, dataPointers[i], 8), 8));
                h.refs.push_back(Abs(entry, dataAddress + dataPointers[i], 8));
                h.refs.push_back(Abs(entry + 16, Le(data, dataPointers[i], 8), 8));
            }
        } else {
            PeLayout layout;
            layout.pe64 = m_kind == ImageKind::Pe32Plus;
            layout.base = Base();
            layout.sections = {text, dataSection};
            const uint16_t type = layout.pe64 ? 0xA000 : 0x3000;
            std::vector<uint64_t> relocated;
            for (const Pending &p : pending)
                if (p.absolute)
                    relocated.push_back(textAddress + p.body);
            for (uint64_t p : dataPointers)
                relocated.push_back(dataAddress + p);
            for (uint64_t a : relocated) {
                if (layout.blocks.empty() || layout.blocks.back().page != (a & ~uint64_t{0xFFF}))
                    layout.blocks.push_back(PeLayout::Block{static_cast<uint32_t>(a & ~uint64_t{0xFFF}), {}});
                layout.blocks.back().entries.push_back(static_cast<uint16_t>(type | (a & 0xFFF)));
            }
            h.image = MakePe(layout);
            for (uint64_t p : dataPointers)
                h.refs.push_back(Abs(h.image.sections[1] + p, Le(data, p, width) - Base(), static_cast<uint8_t>(width)));
        }
        for (const Pending &p : pending)
            h.refs.push_back(p.absolute ? Abs(h.image.sections[0] + p.body, p.target, m_kind == ImageKind::Pe32 ? 4 : 8)
                                        : Rel(h.image.sections[0] + p.body, p.target, p.tail));
        std::sort(h.refs.begin(), h.refs.end(), [](const CodeRef &a, const CodeRef &b) { return a.at < b.at; });
        return h;
    }

private:
    static constexpr uint64_t kCodeBytes = 40 * 1024;
    struct Pending {
        uint64_t body, target;
        bool absolute;
        uint8_t tail;
    };

    static uint64_t Align(uint64_t v) { return (v + 0xFFF) & ~uint64_t{0xFFF}; }
    static uint64_t Le(const std::vector<uint8_t> &b, uint64_t at, unsigned width)
    {
        uint64_t v = 0;
        for (unsigned i = width; i-- > 0;)
            v = v << 8 | b[static_cast<size_t>(at + i)];
        return v;
    }
    static void Put(std::vector<uint8_t> &b, uint64_t v, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    uint64_t Base() const
    {
        return m_kind == ImageKind::Pe32 ? 0x400000 : m_kind == ImageKind::Pe32Plus ? 0x180000000 : 0;
    }
    uint64_t Pick(uint64_t n) { return m_random() % n; }
    void Bytes(std::initializer_list<uint8_t> b) { m_code.insert(m_code.end(), b); }

    // One instruction; a relative one's target anywhere in the code (or,
    // RIP-relative, in the data), an absolute one's anywhere in the image.
    void Instruction(uint64_t textAddress, uint64_t dataAddress, std::vector<Pending> &pending)
    {
        const bool mode64 = m_kind != ImageKind::Pe32;
        auto relative = [&](std::initializer_list<uint8_t> op, uint64_t target, std::initializer_list<uint8_t> tail) {
            Bytes(op);
            const uint64_t body = m_code.size();
            const uint64_t end = textAddress + body + 4 + tail.size();
            Put(m_code, static_cast<uint32_t>(target - end), 4);
            Bytes(tail);
            pending.push_back(Pending{body, target, false, static_cast<uint8_t>(tail.size())});
        };
        switch (Pick(mode64 ? 16 : 12)) {
        case 0: Bytes({0x90}); break;
        case 1: Bytes({0x89, 0xE5}); break;
        case 2: Bytes({0x8B, 0x44, 0x24, 0x04}); break;
        case 3: Bytes({0x66, 0xB8, 0x34, 0x12}); break;
        case 4: Bytes({0xF7, 0xC1, 1, 2, 3, 4, 0xF6, 0xD0}); break;
        case 5: Bytes({0x0F, 0x1F, 0x44, 0x00, 0x00}); break;
        case 6: relative({0xE8}, textAddress + Pick(kCodeBytes), {}); break;
        case 7: relative({0x0F, static_cast<uint8_t>(0x80 + Pick(16))}, textAddress + Pick(kCodeBytes), {}); break;
        case 8: relative({0xE9}, textAddress + Pick(kCodeBytes), {}); break;
        case 9:
            if (!mode64)
                Bytes({0xD6});  // not known: one byte skipped
            else
                relative({0x48, 0x8B, 0x05}, dataAddress + Pick(512), {});
            break;
        case 10: {
            // A relocated address in an instruction.
            Bytes({static_cast<uint8_t>(mode64 ? 0x48 : 0x90), 0xB8});
            const uint64_t target = Pick(0x1000 + kCodeBytes);
            pending.push_back(Pending{m_code.size(), target, true, 0});
            if (m_kind == ImageKind::Elf64)
                pending.pop_back();  // no relocations in an ELF file's code
            Put(m_code, Base() + target, mode64 ? 8 : 4);
            break;
        }
        case 11: Bytes({0x67, 0x8B, 0x46, 0x10}); break;  // 16-bit addressing in 32-bit mode, else 32-bit
        case 12: relative({0xC7, 0x05}, dataAddress + Pick(512), {1, 2, 3, 4}); break;
        case 13: relative({0x66, 0x0F, 0x3A, 0x0F, 0x05}, dataAddress + Pick(512), {8}); break;
        case 14: relative({0xC5, 0xFA, 0x6F, 0x05}, dataAddress + Pick(512), {}); break;
        case 15: Bytes({0x62, 0xF3, 0xFD, 0x48, 0x00, 0xC1, 0x01}); break;
        }
    }

    const ImageKind m_kind;
    std::mt19937 m_random;
    std::vector<uint8_t> m_code;
};

}  // namespace

namespace {

// Code of NOPs with, across each point where the sweep keeps its state, a
// call of fifteen bytes (ten prefixes) that starts a byte before it: its
// body lies eleven bytes into the instruction.
HandImage Straddling(bool pe)
{
    std::vector<uint8_t> code(3 * kCheckpointBytes + 100, 0x90);
    std::vector<uint64_t> bodies;
    for (uint64_t point = kCheckpointBytes; point < code.size(); point += kCheckpointBytes) {
        const uint64_t start = point - 1;
        std::fill(code.begin() + static_cast<std::ptrdiff_t>(start), code.begin() + static_cast<std::ptrdiff_t>(start + 10), 0x3E);
        code[static_cast<size_t>(start + 10)] = 0xE8;
        const uint32_t disp = static_cast<uint32_t>(0 - (start + 15));  // to the code's start
        for (int i = 0; i < 4; ++i)
            code[static_cast<size_t>(start + 11 + i)] = static_cast<uint8_t>(disp >> (8 * i));
        bodies.push_back(start + 11);
    }
    const SectionLayout text{0x1000, code, true, 0};
    HandImage h{pe ? "pe32_straddling" : "elf_straddling", {}, pe ? ImageKind::Pe32 : ImageKind::Elf64, 0, {}};
    if (pe) {
        PeLayout layout;
        layout.sections = {text};
        h.image = MakePe(layout);
        h.base = layout.base;
    } else {
        ElfLayout layout;
        layout.sections = {text};
        h.image = MakeElf(layout);
    }
    for (uint64_t body : bodies)
        h.refs.push_back(Rel(h.image.sections[0] + body, 0x1000));
    return h;
}

}  // namespace

std::vector<HandImage> MakeSoupImages()
{
    return {Soup(ImageKind::Pe32, 1).Make("pe32_soup"), Soup(ImageKind::Pe32Plus, 2).Make("pe32plus_soup"),
        Soup(ImageKind::Elf64, 3).Make("elf_soup"), Straddling(true), Straddling(false)};
}
