/*
 * Makes executable images, as bytes in memory, for trying out code that reads PE and ELF files.
 * One set takes intact hand-made images and damages each in a named way, one fills well-formed
 * layouts with pseudo-random bytes and relocations, and one builds pairs that sit at a limit and
 * one step past it. The damaged set also takes in the past-the-limit halves of those pairs, as
 * long as they are small.
 */
#include "BadImages.h"

#include <functional>
#include <random>

#include "HandImages.h"

namespace {

using Change = std::function<void(BuiltImage &)>;

// The hand-made image `base` changed by `change`.
BadImage From(const HandImage &base, const std::string &name, const Change &change)
{
    // Works on a copy, so each case starts from the intact image and no change carries over to the
    // next.
    BuiltImage image = base.image;
    change(image);
    return BadImage{name, image.bytes};
}

// PE: the fields of the file header, the optional header and section `i`.
uint64_t FileHeader(const BuiltImage &b)
{
    // The four bytes skipped are the "PE" signature. From here the machine is at +0, the section
    // count at +2 and the size of the optional header at +16.
    return b.headers + 4;
}
uint64_t Section(const BuiltImage &b, int i)
{
    // A PE section header is 40 bytes: the virtual size is at +8, the address at +12 and the
    // offset of the raw data at +20.
    return b.table + 40 * i;
}
// ELF: section header `i` (0 is the null one; then text, data, the relocations).
uint64_t Header(const BuiltImage &b, int i)
{
    // A 64-bit ELF section header is 64 bytes: the address is at +16, the file offset at +24, the
    // size at +32 and the entry size at +56.
    return b.headers + 64 * i;
}

uint32_t Le(const BuiltImage &b, uint64_t at)
{
    uint32_t v = 0;
    // Goes from the highest byte down, since the lowest is stored first: 78 56 34 12 gives
    // 0x12345678.
    for (int i = 4; i-- > 0;)
        v = v << 8 | b.bytes[static_cast<size_t>(at + i)];
    return v;
}

void Cut(BuiltImage &b, uint64_t size)
{
    // Only the bytes are shortened; the offsets kept beside them still tell where things were in
    // the whole image.
    b.bytes.resize(static_cast<size_t>(size));
}

}  // namespace

std::vector<BadImage> MakeBadImages()
{
    const std::vector<HandImage> hand = MakeHandImages();
    // The cases rely on this order of the hand-made images: PE32, PE32+, then 64-bit ELF.
    const HandImage &pe = hand[0], &pe64 = hand[1], &elf = hand[2];
    // The bare numbers are fixed header offsets. In PE, 0x3C holds the offset of the PE header; in
    // the optional header, the image size is at 56, the directory count at 92 and the directories
    // at 96 (112 in PE32+), eight bytes each, so `96 + 8 * 5` is the base relocation directory and
    // +4 its size. In ELF, 16 is the type, 18 the machine, 20 the version, 40 the offset of the
    // section table, 58 the size of its entries and 60 their count.
    std::vector<BadImage> bad = {
        From(pe, "pe-dos-header-cut", [](BuiltImage &b) { Cut(b, 40); }),
        From(pe, "pe-no-mz", [](BuiltImage &b) { b.bytes[0] = 'X'; }),
        From(pe, "pe-header-past-the-end", [](BuiltImage &b) { Put32(b.bytes, 0x3C, uint32_t(b.bytes.size() - 10)); }),
        From(pe, "pe-header-offset-huge", [](BuiltImage &b) { Put32(b.bytes, 0x3C, 0xFFFFFFF0); }),
        From(pe, "pe-no-signature", [](BuiltImage &b) { b.bytes[b.headers + 1] = 'F'; }),
        From(pe, "pe-machine-arm", [](BuiltImage &b) { Put16(b.bytes, FileHeader(b), 0x1c0); }),
        From(pe, "pe-machine-i386-magic-pe32plus", [](BuiltImage &b) { Put16(b.bytes, b.optional, 0x20b); }),
        From(pe64, "pe-machine-amd64-magic-pe32", [](BuiltImage &b) { Put16(b.bytes, b.optional, 0x10b); }),
        From(pe, "pe-no-sections", [](BuiltImage &b) { Put16(b.bytes, FileHeader(b) + 2, 0); }),
        From(pe, "pe-section-table-past-the-end", [](BuiltImage &b) { Put16(b.bytes, FileHeader(b) + 2, 60); }),
        From(pe, "pe-section-table-cut", [](BuiltImage &b) { Cut(b, Section(b, 1) + 20); }),
        From(pe, "pe-optional-header-short", [](BuiltImage &b) { Put16(b.bytes, FileHeader(b) + 16, 90); }),
        From(pe, "pe-optional-header-cut", [](BuiltImage &b) { Cut(b, b.optional + 100); }),
        From(pe, "pe-directories-beyond-the-bound", [](BuiltImage &b) { Put32(b.bytes, b.optional + 92, 17); }),
        From(pe, "pe-directories-past-the-optional-header",
            [](BuiltImage &b) { Put16(b.bytes, FileHeader(b) + 16, 96 + 8 * 10); }),
        From(pe64, "pe32plus-directories-past-the-optional-header",
            [](BuiltImage &b) { Put16(b.bytes, FileHeader(b) + 16, 112 + 8 * 15); }),
        From(pe, "pe-image-size-zero", [](BuiltImage &b) { Put32(b.bytes, b.optional + 56, 0); }),
        From(pe, "pe-section-raw-data-past-the-end",
            [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 20, uint32_t(b.bytes.size() - 0x100)); }),
        From(pe, "pe-section-raw-data-wraps", [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 20, 0xFFFFFF00); }),
        From(pe, "pe-section-beyond-the-image", [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 8, 0x2001); }),
        From(pe, "pe-section-address-wraps", [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 12, 0xFFFFF000); }),
        From(pe, "pe-sections-share-file-bytes",
            [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 20, uint32_t(b.sections[0] + 0x10)); }),
        From(pe, "pe-sections-share-addresses", [](BuiltImage &b) { Put32(b.bytes, Section(b, 1) + 12, 0x1010); }),
        From(pe, "pe-relocation-block-past-its-directory",
            [](BuiltImage &b) { Put32(b.bytes, b.relocs + 4, Le(b, b.optional + 96 + 8 * 5 + 4) + 2); }),
        From(pe, "pe-relocation-block-shorter-than-its-header", [](BuiltImage &b) { Put32(b.bytes, b.relocs + 4, 4); }),
        From(pe, "pe-relocation-block-odd-size", [](BuiltImage &b) { Put32(b.bytes, b.relocs + 4, 11); }),
        From(pe, "pe-relocation-page-beyond-the-image", [](BuiltImage &b) { Put32(b.bytes, b.relocs, 0x10000); }),
        From(pe, "pe-relocation-directory-in-no-section",
            [](BuiltImage &b) { Put32(b.bytes, b.optional + 96 + 8 * 5, 0x9000); }),
        From(pe, "pe-relocation-directory-past-its-section",
            [](BuiltImage &b) { Put32(b.bytes, b.optional + 96 + 8 * 5 + 4, 0x1000); }),
        From(pe, "pe-relocation-directory-ends-in-a-piece-of-a-block",
            [](BuiltImage &b) {
                // Four more bytes are half of the eight-byte header a relocation block starts
                // with.
                Put32(b.bytes, b.optional + 96 + 8 * 5 + 4, Le(b, b.optional + 96 + 8 * 5 + 4) + 4);
                // The section grows by the same four bytes, so the directory does not outgrow it
                // and turn this into the case above.
                Put32(b.bytes, Section(b, 2) + 8, Le(b, Section(b, 2) + 8) + 4);
            }),
        From(elf, "elf-header-cut", [](BuiltImage &b) { Cut(b, 50); }),
        From(elf, "elf-32-bit", [](BuiltImage &b) { b.bytes[4] = 1; }),
        From(elf, "elf-big-endian", [](BuiltImage &b) { b.bytes[5] = 2; }),
        From(elf, "elf-machine-i386", [](BuiltImage &b) { Put16(b.bytes, 18, 3); }),
        From(elf, "elf-relocatable-object", [](BuiltImage &b) { Put16(b.bytes, 16, 1); }),
        From(elf, "elf-version-0", [](BuiltImage &b) { Put32(b.bytes, 20, 0); }),
        From(elf, "elf-no-sections", [](BuiltImage &b) { Put16(b.bytes, 60, 0); }),
        From(elf, "elf-section-table-past-the-end", [](BuiltImage &b) { Put64(b.bytes, 40, b.bytes.size() - 64); }),
        From(elf, "elf-section-header-size-56", [](BuiltImage &b) { Put16(b.bytes, 58, 56); }),
        From(elf, "elf-section-past-the-end", [](BuiltImage &b) { Put64(b.bytes, Header(b, 2) + 32, b.bytes.size()); }),
        From(elf, "elf-section-size-wraps", [](BuiltImage &b) { Put64(b.bytes, Header(b, 2) + 32, ~uint64_t{0} - 4); }),
        From(elf, "elf-section-address-wraps",
            [](BuiltImage &b) { Put64(b.bytes, Header(b, 2) + 16, ~uint64_t{0} - 4); }),
        From(elf, "elf-sections-share-file-bytes",
            [](BuiltImage &b) { Put64(b.bytes, Header(b, 2) + 24, b.sections[0] + 8); }),
        From(elf, "elf-sections-share-addresses", [](BuiltImage &b) { Put64(b.bytes, Header(b, 2) + 16, 0x1004); }),
        From(elf, "elf-relocation-entry-size-16", [](BuiltImage &b) { Put64(b.bytes, Header(b, 3) + 56, 16); }),
        From(elf, "elf-relocations-not-whole-entries",
            [](BuiltImage &b) { Put64(b.bytes, Header(b, 3) + 32, 24 * 6 - 4); }),
    };

    for (const BoundPair &p : MakeBoundPairs())
        if (p.beyond.size() <= 64 * 1024)
            bad.push_back(BadImage{p.name + "-beyond-the-bound", p.beyond});
    return bad;
}

std::vector<BadImage> MakeNoiseImages()
{
    // The fixed seed gives the same images on every run. All of them draw from this one sequence,
    // so an added or moved draw changes everything made after it.
    std::mt19937 random(2027);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (uint8_t &c : b)
            c = static_cast<uint8_t>(random());
        return b;
    };
    std::vector<BadImage> images;
    for (bool pe64 : {false, true}) {
        PeLayout layout;
        layout.pe64 = pe64;
        layout.sections = {SectionLayout{0x1000, noise(3072), true, 0}, SectionLayout{0x2000, noise(512), false, 0}};
        PeLayout::Block text{0x1000, {}}, data{0x2000, {}};
        for (int i = 0; i < 40; ++i) {
            // An entry holds its type in the top four bits and an offset into the page in the low
            // twelve: 3 is a 32-bit address, 0xA a 64-bit one, and 0x37FF is type 3 at offset
            // 0x7FF. The remainder stays below 4096, so it cannot spill into the type. Offsets are
            // neither sorted nor kept apart, so fields may overlap.
            text.entries.push_back(static_cast<uint16_t>((pe64 ? 0xA000 : 0x3000) | (random() % 3072)));
            data.entries.push_back(static_cast<uint16_t>((pe64 ? 0xA000 : 0x3000) | (random() % 512)));
        }
        layout.blocks = {text, data};
        images.push_back(BadImage{pe64 ? "pe32plus-noise" : "pe32-noise", MakePe(layout).bytes});
    }
    ElfLayout layout;
    layout.sections = {SectionLayout{0x1000, noise(3072), true, 0}, SectionLayout{0x3000, noise(512), false, 0}};
    // Every fifth relocation is of type 1, a plain 64-bit address, which makes 8 of the 40; the
    // other 32 are of type 8, relative.
    for (int i = 0; i < 40; ++i)
        layout.relocs.push_back(ElfLayout::Rela{0x3000 + random() % 512, i % 5 == 0 ? 1u : 8u, 0x1000 + random() % 4096});
    images.push_back(BadImage{"elf-noise", MakeElf(layout).bytes});
    return images;
}

std::vector<BoundPair> MakeBoundPairs()
{
    // In each loop below the first count adds a new pair and the second fills in its other half,
    // so the count at the bound has to come first. The name is set after the loop, on the pair
    // just finished.
    std::vector<BoundPair> pairs;
    const SectionLayout text{0x1000, std::vector<uint8_t>(64, 0x90), true, 0};
    // Sections: 96 in all, the text and sections of nothing.
    for (int count : {96, 97}) {
        PeLayout layout;
        layout.sections.assign(static_cast<size_t>(count), SectionLayout{0x2000, {}, false, 0});
        // Overwrites one of the empty sections, so the total stays at `count`.
        layout.sections[0] = text;
        (count == 96 ? pairs.emplace_back().atBound : pairs.back().beyond) = MakePe(layout).bytes;
    }
    pairs.back().name = "pe-sections";
    // A base relocation block's entries.
    for (size_t count : {8192, 8193}) {
        PeLayout layout;
        layout.sections = {text};
        // Every entry is the same, type 3 at offset 0, so only their number differs between the
        // two images.
        layout.blocks = {{0x1000, std::vector<uint16_t>(count, 0x3000)}};
        (count == 8192 ? pairs.emplace_back().atBound : pairs.back().beyond) = MakePe(layout).bytes;
    }
    pairs.back().name = "pe-relocation-block-entries";
    // Base relocation blocks: a file of 2 KiB holds 68.
    for (size_t count : {68, 69}) {
        PeLayout layout;
        layout.sections = {text};
        layout.blocks.assign(count, PeLayout::Block{0x1000, {0x3000}});
        (count == 68 ? pairs.emplace_back().atBound : pairs.back().beyond) = MakePe(layout).bytes;
    }
    pairs.back().name = "pe-relocation-blocks";
    // Sorted runs of an ELF file's relative relocations: each entry's
    // address below the one before.
    for (uint64_t count : {1024, 1025}) {
        ElfLayout layout;
        layout.sections = {text};
        // Falls by 8 each time, so no entry continues a run and 1025 entries make 1025 runs. The
        // last address is 0x100000 - 8 * 1024 = 0xFE000, well clear of wrapping below zero.
        for (uint64_t i = 0; i < count; ++i)
            layout.relocs.push_back(ElfLayout::Rela{0x100000 - 8 * i, 8, 0x1000});
        (count == 1024 ? pairs.emplace_back().atBound : pairs.back().beyond) = MakeElf(layout).bytes;
    }
    pairs.back().name = "elf-relocation-runs";
    // An ELF file's sections: the text and empty ones.
    for (size_t count : {4095, 4096}) {
        ElfLayout layout;
        // The null header that opens an ELF section table comes on top of this count.
        layout.sections.assign(count, SectionLayout{0x2000, {}, false, 0});
        layout.sections[0] = text;
        (count == 4095 ? pairs.emplace_back().atBound : pairs.back().beyond) = MakeElf(layout).bytes;
    }
    pairs.back().name = "elf-sections";
    return pairs;
}
