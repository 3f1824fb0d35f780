// Where compiled code refers to addresses. A program's calls, jumps and
// pointers name places in the program itself; when code moves between two
// builds, each of them changes its bytes although nothing about the program
// did. The images we read (PE32, PE32+, ELF x86-64) say where their pointers
// are (their relocations), and their code says where its relative calls and
// jumps go. What cannot be read cleanly is left as plain bytes: a file, or a
// region of one, that does not parse gives no references, never a guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The image's bytes, read as the caller holds them: in memory when a patch
// is made, through the mapped old file when one is applied.
class ImageBytes {
public:
    virtual ~ImageBytes() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `n` bytes at `offset` (within Size()); returns a PatchResult.
    virtual int Read(uint64_t offset, uint8_t *dst, size_t n) = 0;
};

enum class RefKind : uint8_t {
    // The address itself, `width` bytes little-endian: image base + target.
    Absolute = 1,
    // A 32-bit displacement counted from the end of its instruction: target
    // - (address of the body + 4 + tail).
    Relative = 2,
};

struct CodeRef {
    uint64_t at = 0;      // the body's offset in the file
    uint64_t target = 0;  // what it refers to, relative to the image base
    RefKind kind = RefKind::Absolute;
    uint8_t width = 4;    // 4, or 8 for a 64-bit pointer
    uint8_t tail = 0;     // Relative: bytes of its instruction after the body
};

enum class ImageKind : uint8_t { Pe32 = 1, Pe32Plus = 2, Elf64 = 3 };

class CodeImage {
public:
    virtual ~CodeImage() = default;
    virtual ImageKind Kind() const = 0;
    // The address the image is laid out for (0 for a position-independent
    // ELF file).
    virtual uint64_t ImageBase() const = 0;
    // The address, relative to the image base, at which the file's byte
    // `offset` is loaded; false for a byte that is not loaded.
    virtual bool AddressOf(uint64_t offset, uint64_t &address) const = 0;
    // The references whose bodies start in [from, to) of the file, in the
    // order of `at`, appended to `out`; the same whichever ranges they are
    // asked in, and the same natively and in the 32-bit DLL. Returns a
    // PatchResult (a read of the bytes that fails).
    virtual int RefsIn(ImageBytes &bytes, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const = 0;
};

// The image's layout from its headers, and what RefsIn needs to start
// anywhere (one pass over its code, its state kept at intervals: a bounded
// fraction of the file). `image` is null, with kPatchOk, for a file that is
// not an image we read cleanly: it is just bytes. Returns a PatchResult.
int OpenCodeImage(ImageBytes &bytes, std::unique_ptr<CodeImage> &image);
