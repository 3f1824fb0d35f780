/*
 * Builds small PE and ELF64 images in a byte vector, field by field, and notes the file offset of
 * each part in the result. The Put functions grow the vector as they write, so fields can be set
 * in any order and gaps read as zero. MakePe settles addresses and sizes first, since its headers
 * come before the data. MakeElf lays down the data first, then the section headers, and last
 * writes their offset into the file header.
 */
#include "ImageWriter.h"

#include <algorithm>

namespace {

constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kSectionAlign = 0x1000;

// Rounds v up to a multiple of a, which must not be zero: 0x201 becomes 0x400 for 0x200, and 0
// stays 0.
uint64_t Align(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

void Grow(std::vector<uint8_t> &b, uint64_t size)
{
    if (b.size() < size)
        b.resize(static_cast<size_t>(size));
}

}  // namespace

void Put16(std::vector<uint8_t> &b, uint64_t at, uint16_t v)
{
    Grow(b, at + 2);
    for (int i = 0; i < 2; ++i)
        b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v)
{
    Grow(b, at + 4);
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(std::vector<uint8_t> &b, uint64_t at, uint64_t v)
{
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

BuiltImage MakePe(const PeLayout &layout)
{
    BuiltImage img;
    std::vector<uint8_t> &b = img.bytes;
    std::vector<SectionLayout> sections = layout.sections;
    // The relocation table in a section of its own.
    std::vector<uint8_t> table;
    for (const PeLayout::Block &block : layout.blocks) {
        const uint64_t at = table.size();
        Put32(table, at, block.page);
        // The block's size counts its own 8-byte header: two entries give 12.
        Put32(table, at + 4, static_cast<uint32_t>(8 + 2 * block.entries.size()));
        for (size_t i = 0; i < block.entries.size(); ++i)
            Put16(table, at + 8 + 2 * i, block.entries[i]);
    }
    // Starts one page in, so the relocation section stays clear of the headers' page even when the
    // layout has no sections.
    uint64_t end = kSectionAlign;
    for (const SectionLayout &s : sections)
        end = std::max<uint64_t>(end, s.address + std::max<uint64_t>(s.virtualSize, s.bytes.size()));
    const bool hasRelocs = !table.empty();
    if (hasRelocs) {
        SectionLayout reloc;
        reloc.address = Align(end, kSectionAlign);
        reloc.bytes = table;
        sections.push_back(reloc);
        end = reloc.address + table.size();
    }
    const uint32_t imageSize = static_cast<uint32_t>(Align(end, kSectionAlign));

    b.assign(64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 64);
    img.headers = 64;
    b.insert(b.end(), {'P', 'E', 0, 0});
    // The fixed part and 16 directories of 8 bytes: 112 + 128 = 240, or 96 + 128 = 224.
    const uint32_t optionalSize = layout.pe64 ? 240 : 224;
    Put16(b, 68, layout.pe64 ? 0x8664 : 0x14c);
    Put16(b, 70, static_cast<uint16_t>(sections.size()));
    Put16(b, 84, static_cast<uint16_t>(optionalSize));
    Put16(b, 86, 0x2102);
    // After the signature at 64 (4 bytes) and the file header (20 bytes).
    const uint64_t o = img.optional = 88;
    Put16(b, o, layout.pe64 ? 0x20b : 0x10b);
    // PE32+ has an 8-byte base at 24; PE32 has a 4-byte one at 28, so only the low half of the
    // base is kept there.
    if (layout.pe64)
        Put64(b, o + 24, layout.base);
    else
        Put32(b, o + 28, static_cast<uint32_t>(layout.base));
    Put32(b, o + 32, kSectionAlign);
    Put32(b, o + 36, kFileAlign);
    Put32(b, o + 56, imageSize);
    const uint64_t tableAt = img.table = o + optionalSize;
    // Two sections in PE32: 88 + 224 + 80 = 392, rounded up to 512, where the first section's data
    // starts.
    const uint32_t headersSize = static_cast<uint32_t>(Align(tableAt + 40 * sections.size(), kFileAlign));
    Put32(b, o + 60, headersSize);
    const uint64_t dirs = o + (layout.pe64 ? 112 : 96);
    Put32(b, dirs - 4, 16);
    // The section names below are stored by plain indexing, which does not grow the vector.
    Grow(b, headersSize);

    uint64_t raw = headersSize;
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionLayout &s = sections[i];
        const uint64_t h = tableAt + 40 * i;
        // The relocation section was pushed last, so its position identifies it.
        const bool isReloc = hasRelocs && i + 1 == sections.size();
        const char *name = isReloc ? ".reloc" : s.code ? ".text" : ".data";
        for (int c = 0; name[c] != 0; ++c)
            b[static_cast<size_t>(h + c)] = static_cast<uint8_t>(name[c]);
        const uint32_t rawSize = static_cast<uint32_t>(Align(s.bytes.size(), kFileAlign));
        Put32(b, h + 8, s.virtualSize != 0 ? s.virtualSize : static_cast<uint32_t>(s.bytes.size()));
        Put32(b, h + 12, static_cast<uint32_t>(s.address));
        Put32(b, h + 16, rawSize);
        Put32(b, h + 20, static_cast<uint32_t>(raw));
        Put32(b, h + 36, s.code ? 0x60000020 : isReloc ? 0x42000040 : 0xC0000040);
        img.sections.push_back(raw);
        // Grows by the padded size, which makes room for the copy and keeps the next section's
        // offset aligned.
        Grow(b, raw + rawSize);
        std::copy(s.bytes.begin(), s.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(raw));
        if (isReloc) {
            img.relocs = raw;
            // Directory 5 is the base relocations: an address relative to the base, and the size
            // without padding.
            Put32(b, dirs + 8 * 5, static_cast<uint32_t>(s.address));
            Put32(b, dirs + 8 * 5 + 4, static_cast<uint32_t>(table.size()));
        }
        raw += rawSize;
    }
    // Leaves one offset per section of the layout, at the same index; the relocations have their
    // own field.
    if (hasRelocs)
        img.sections.pop_back();
    return img;
}

BuiltImage MakeElf(const ElfLayout &layout)
{
    BuiltImage img;
    std::vector<uint8_t> &b = img.bytes;
    b.assign(64, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    Put16(b, 16, layout.type);
    Put16(b, 18, 62);
    Put32(b, 20, 1);
    Put16(b, 52, 64);

    struct Header {
        uint32_t type;
        uint64_t flags, address, offset, size, entrySize;
    };
    // ELF reserves section index 0 for an empty header.
    std::vector<Header> headers{Header{}};
    // Each section's data 16 bytes past the last, its address its own: the
    // file's offsets and the addresses differ.
    for (const SectionLayout &s : layout.sections) {
        // The first section lands at 80; if it holds 3 bytes, the next lands at 112.
        const uint64_t at = Align(b.size(), 16) + 16;
        Grow(b, at + s.bytes.size());
        std::copy(s.bytes.begin(), s.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        img.sections.push_back(at);
        headers.push_back(Header{1, s.code ? 6u : 3u, s.address, at, s.bytes.size(), 0});
    }
    if (!layout.relocs.empty()) {
        const uint64_t at = img.relocs = Align(b.size(), 8);
        for (size_t i = 0; i < layout.relocs.size(); ++i) {
            Put64(b, at + 24 * i, layout.relocs[i].offset);
            // The 64-bit info field has the type in its low half; the symbol index above it stays
            // 0.
            Put64(b, at + 24 * i + 8, layout.relocs[i].type);
            Put64(b, at + 24 * i + 16, layout.relocs[i].addend);
        }
        headers.push_back(Header{4, 2, layout.relaAddress, at, 24 * layout.relocs.size(), 24});
    }
    const uint64_t shoff = img.headers = Align(b.size(), 8);
    for (size_t i = 0; i < headers.size(); ++i) {
        const Header &h = headers[i];
        const uint64_t at = shoff + 64 * i;
        Grow(b, at + 64);
        Put32(b, at + 4, h.type);
        Put64(b, at + 8, h.flags);
        Put64(b, at + 16, h.address);
        Put64(b, at + 24, h.offset);
        Put64(b, at + 32, h.size);
        Put64(b, at + 56, h.entrySize);
    }
    // Known only now that all the data is placed.
    Put64(b, 40, shoff);
    Put16(b, 58, 64);
    Put16(b, 60, static_cast<uint16_t>(headers.size()));
    return img;
}
