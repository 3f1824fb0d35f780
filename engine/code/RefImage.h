// What the images we read have in common: their layout, the sweep of their
// code, and how the references of a range are put together from the
// absolute ones their format lists and the relative ones the sweep finds.
//
// What an opened image holds: its sections (a few dozen bytes each), a byte
// per KiB of code for the sweep's checkpoints (1 KB per MB of code), and an
// index of its relocations: a PE file's blocks, 12 bytes per relocated page
// (3 KB per MB at most), an ELF file's sorted runs, 16 bytes per 256 relative
// relocations. Measured (bench/code_refs): 680 bytes per MB of a 154 MB
// x86-64 ELF library, 2.7 KB per MB of a 3.2 MB PE32 DLL, 360 to 430 bytes
// per MB of PE32 DLLs of 14 to 24 MB, 140 per MB of PE32+ ones. A call of
// RefsIn holds besides a window of 64 KiB, a buffer of 64 KiB of the
// relocation tables and the references around the window: the heap held a
// megabyte at most over the pass and the whole 154 MB file.
#pragma once

#include "ChunkReader.h"
#include "CodeRefs.h"
#include "CodeSweep.h"
#include "ImageLayout.h"

// Bytes the loader changes that are no reference (a relocation whose target
// is outside the image): no reference may lie on them either.
struct RelocatedBody {
    uint64_t at;
    uint8_t width;
};

class RefImage : public CodeImage {
public:
    ImageKind Kind() const override { return m_layout.kind; }
    uint64_t ImageBase() const override { return m_layout.base; }
    bool AddressOf(uint64_t offset, uint64_t &address) const override;
    int RefsIn(ImageBytes &bytes, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const override;

    // The memory the image holds between calls, its layout included.
    uint64_t HeldBytes() const;

protected:
    RefImage(uint64_t fileSize, ImageLayout layout) : m_fileSize(fileSize), m_layout(std::move(layout)) {}
    // The sweep's pass over the code. Returns a PatchResult.
    int Sweep(ImageBytes &bytes) { return SweepCode(bytes, m_layout, m_points); }

    // How far around a range the absolute references the format lists are
    // looked for, and so how far the window reaches: past the widest body.
    static constexpr uint64_t kAround = 8;
    using Body = RelocatedBody;
    // Appends (in any order) every absolute reference the format lists
    // whose body starts in [from, to) and lies in what the image loads, and
    // the other bodies it relocates there; `window` holds at least
    // [from - 16, to + 32), `tables` reads the relocation tables for all the
    // windows of one call. Returns a PatchResult.
    virtual int AbsoluteIn(ChunkReader &tables, const Window &window, uint64_t from, uint64_t to,
        std::vector<CodeRef> &refs, std::vector<Body> &bodies) const = 0;
    virtual uint64_t IndexBytes() const = 0;

    const uint64_t m_fileSize;
    const ImageLayout m_layout;

private:
    // Whether the image loads a byte of [from, to) of the file.
    bool Loads(uint64_t from, uint64_t to) const;
    // RefsIn, a window of the file at a time.
    int Windows(ImageBytes &bytes, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const;

    Checkpoints m_points;
};
