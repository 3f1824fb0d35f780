#include "HandImages.h"

#include <algorithm>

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
    PeSpec spec;
    spec.base = 0x400000;
    SectionSpec text;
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
    };
    SectionSpec data;
    data.address = 0x2000;
    data.bytes = {
        0x00, 0x10, 0x40, 0x00,              // 0: 0x401000
        0x00, 0x00, 0x50, 0x00,              // 4: past the image
        0x00, 0x20, 0x40, 0x00,              // 8: relocated by kinds not ours
        0x10, 0x20, 0x40, 0x00, 0x40, 0x00,  // 12: two relocations sharing two bytes
    };
    spec.sections = {text, data};
    spec.blocks = {{0x1000, {0x3011, 0x3016, 0x301D, 0x0000}},
        {0x2000, {0x3000, 0x3004, 0x1008, 0xA008, 0x300C, 0x300E}}};
    HandImage h{"pe32", MakePe(spec), ImageKind::Pe32, spec.base, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1];
    h.refs = {Rel(t + 1, 0x1020), Rel(t + 12, 0x1020), Abs(t + 17, 0x2000, 4), Abs(t + 22, 0x1010, 4),
        Abs(t + 29, 0, 4), Rel(t + 36, 0x100E), Abs(d, 0x1000, 4)};
    return h;
}

HandImage Pe32Plus()
{
    PeSpec spec;
    spec.pe64 = true;
    spec.base = 0x140000000;
    SectionSpec text;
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
    SectionSpec data;
    data.address = 0x2000;
    data.bytes = {0x00, 0x10, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00};
    spec.sections = {text, data};
    spec.blocks = {{0x1000, {0xA01F}}, {0x2000, {0xA000, 0x3008}}};
    HandImage h{"pe32plus", MakePe(spec), ImageKind::Pe32Plus, spec.base, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1];
    h.refs = {Rel(t + 1, 0x1010), Rel(t + 8, 0x2000), Rel(t + 14, 0x2000, 4), Abs(t + 31, 0x1000, 8),
        Abs(d, 0x1000, 8)};
    return h;
}

// `sorted`: the relocations in the order of their addresses, else the first
// one last, so that the table is in two sorted runs.
HandImage Elf(bool sorted)
{
    ElfSpec spec;
    SectionSpec text;
    text.address = 0x1000;
    text.code = true;
    text.bytes = {
        0xE8, 0x0B, 0x00, 0x00, 0x00,              // 0: call 0x1010
        0x48, 0x8D, 0x05, 0xF4, 0x1F, 0x00, 0x00,  // 5: lea rax, [rip+0x1FF4]: 0x3000
        0xE9, 0xEF, 0xEF, 0xFF, 0xFF,              // 12: jmp 0: not code
        0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,  // 17
    };
    SectionSpec data;
    data.address = 0x3000;
    data.bytes = {
        0x00, 0x10, 0, 0, 0, 0, 0, 0,  // 0: 0x1000, its addend
        0x34, 0x12, 0, 0, 0, 0, 0, 0,  // 8: not its addend
        0x00, 0x50, 0, 0, 0, 0, 0, 0,  // 16: relocated by a kind not ours
    };
    spec.sections = {text, data};
    std::vector<ElfSpec::Rela> relocs = {
        {0x3000, 8, 0x1000}, {0x3008, 8, 0x1010}, {0x3010, 1, 0x5000}, {0x7000, 8, 0x1000}, {0x100000, 8, 0x20}};
    if (!sorted)
        std::rotate(relocs.begin(), relocs.begin() + 1, relocs.end());
    spec.relocs = relocs;
    HandImage h{sorted ? "elf" : "elf_two_runs", MakeElf(spec), ImageKind::Elf64, 0, {}};
    const uint64_t t = h.image.sections[0], d = h.image.sections[1], r = h.image.relocs;
    // Where entry i of the sorted order landed.
    auto entry = [&](uint64_t i) { return r + 24 * (sorted ? i : (i + 4) % 5); };
    h.refs = {Rel(t + 1, 0x1010), Rel(t + 8, 0x3000), Abs(d, 0x1000, 8)};
    std::vector<CodeRef> fields = {Abs(entry(0), 0x3000, 8), Abs(entry(0) + 16, 0x1000, 8),
        Abs(entry(1), 0x3008, 8), Abs(entry(1) + 16, 0x1010, 8), Abs(entry(3), 0x7000, 8),
        Abs(entry(3) + 16, 0x1000, 8)};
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
