// Small PE32, PE32+ and ELF64 images made by hand, with the bytes of their
// sections, their relocations and where each field landed, for the code
// layer's tests, its refused images and its fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CodeRefs.h"
#include "patch_result.h"

struct SectionLayout {
    uint64_t address = 0;  // relative to the image base (PE), a vaddr (ELF)
    std::vector<uint8_t> bytes;
    bool code = false;
    uint32_t virtualSize = 0;  // PE: 0 for the size of its bytes
};

struct PeLayout {
    bool pe64 = false;
    uint64_t base = 0x400000;
    std::vector<SectionLayout> sections;
    // The relocation table's blocks: a page and its entries (type << 12 |
    // offset), put in a section of their own after the others.
    struct Block {
        uint32_t page;
        std::vector<uint16_t> entries;
    };
    std::vector<Block> blocks;
};

struct ElfLayout {
    uint16_t type = 3;  // ET_DYN
    std::vector<SectionLayout> sections;
    struct Rela {
        uint64_t offset;
        uint32_t type;
        uint64_t addend;
    };
    std::vector<Rela> relocs;     // in a .rela.dyn section after the others
    uint64_t relaAddress = 0x9000;
};

// The image and where its parts are in the file.
struct BuiltImage {
    std::vector<uint8_t> bytes;
    uint64_t headers = 0;    // PE: the signature; ELF: the section headers
    uint64_t optional = 0;   // PE: the optional header
    uint64_t table = 0;      // PE: the section table
    std::vector<uint64_t> sections;  // each section's data
    uint64_t relocs = 0;     // the relocation table
};

BuiltImage MakePe(const PeLayout &layout);
BuiltImage MakeElf(const ElfLayout &layout);

// Little-endian fields written into an image.
void Put16(std::vector<uint8_t> &b, uint64_t at, uint16_t v);
void Put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v);
void Put64(std::vector<uint8_t> &b, uint64_t at, uint64_t v);

class MemoryBytes : public ImageBytes {
public:
    explicit MemoryBytes(const std::vector<uint8_t> &bytes) : m_bytes(bytes) {}
    MemoryBytes(const uint8_t *data, size_t size) : m_bytes(data, data + size) {}
    uint64_t Size() const override { return m_bytes.size(); }
    int Read(uint64_t offset, uint8_t *dst, size_t n) override
    {
        if (offset > m_bytes.size() || n > m_bytes.size() - offset)
            return kPatchIoError;
        std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + n), dst);
        ++reads;
        return kPatchOk;
    }
    uint64_t reads = 0;

private:
    std::vector<uint8_t> m_bytes;
};
