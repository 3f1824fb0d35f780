/*
 * Opens images for the tests, gathers their references and checks these against the file's own
 * bytes. A test opens an image, collects references over one range or several, and hands them to
 * ExpectSound with the spans from CodeSpansOf, which parses the headers by itself so that the
 * layer is not judged by its own reading. Failures are recorded without ending the test, so a
 * helper goes on and returns what it has.
 */
#include "CodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "patch_result.h"

bool operator==(const CodeRef &a, const CodeRef &b)
{
    return a.at == b.at && a.target == b.target && a.kind == b.kind && a.width == b.width && a.tail == b.tail;
}

// The casts make byte-sized fields print as numbers, and std::dec undoes the hex for what is
// streamed next. A sample: rel4@0x401->0x1020 tail 0.
std::ostream &operator<<(std::ostream &os, const CodeRef &r)
{
    return os << (r.kind == RefKind::Relative ? "rel" : "abs") << int(r.width) << "@0x" << std::hex << r.at
              << "->0x" << r.target << std::dec << " tail " << int(r.tail);
}

std::unique_ptr<CodeImage> Open(ImageBytes &bytes)
{
    std::unique_ptr<CodeImage> image;
    EXPECT_EQ(OpenCodeImage(bytes, image), kPatchOk);
    return image;
}

std::vector<CodeRef> WholeFile(const CodeImage &image, ImageBytes &bytes)
{
    std::vector<CodeRef> refs;
    EXPECT_EQ(image.RefsIn(bytes, 0, bytes.Size(), refs), kPatchOk);
    return refs;
}

std::vector<CodeRef> InRanges(const CodeImage &image, ImageBytes &bytes, std::vector<uint64_t> cuts)
{
    // Cuts {30, 10} in a file of 100 bytes give 0-10, 10-30 and 30-100; a repeated cut gives an
    // empty range. The size goes in after the sort, so no cut may exceed it.
    std::sort(cuts.begin(), cuts.end());
    std::vector<CodeRef> refs;
    uint64_t from = 0;
    cuts.push_back(bytes.Size());
    for (uint64_t cut : cuts) {
        EXPECT_EQ(image.RefsIn(bytes, from, cut, refs), kPatchOk);
        from = cut;
    }
    return refs;
}

namespace {

uint64_t LeAt(const std::vector<uint8_t> &b, size_t at, unsigned width)
{
    uint64_t v = 0;
    // Little-endian: the highest byte is taken first, so 1B 00 00 00 gives 0x1B.
    for (unsigned i = width; i-- > 0;)
        v = v << 8 | b[at + i];
    return v;
}

std::vector<uint8_t> ReadAll(ImageBytes &bytes, uint64_t at, uint64_t n)
{
    std::vector<uint8_t> b(static_cast<size_t>(n));
    EXPECT_EQ(bytes.Read(at, b.data(), b.size()), kPatchOk);
    return b;
}

}  // namespace

void ExpectSound(const CodeImage &image, ImageBytes &bytes, const std::vector<CodeRef> &refs,
    const std::vector<AddressSpan> &code)
{
    // Stops after ten faults, so that one broken list does not flood the log.
    size_t faults = 0;
    for (size_t i = 0; i < refs.size() && faults < 10; ++i) {
        const CodeRef &r = refs[i];
        bool ok = r.width == 4 || (r.width == 8 && r.kind == RefKind::Absolute);
        // Comparing neighbours is enough: if each body ends before the next starts, the whole list
        // is ordered and disjoint.
        ok = ok && (i == 0 || refs[i - 1].at + refs[i - 1].width <= r.at);
        ok = ok && r.at + r.width <= bytes.Size();
        uint64_t address = 0, last = 0;
        // Both end bytes must be loaded and lie width - 1 apart, so a body that straddles a gap in
        // the addresses fails.
        ok = ok && image.AddressOf(r.at, address) && image.AddressOf(r.at + r.width - 1, last) &&
             last == address + r.width - 1;
        if (ok) {
            const std::vector<uint8_t> body = ReadAll(bytes, r.at, r.width);
            const uint64_t value = LeAt(body, 0, r.width);
            if (r.kind == RefKind::Absolute) {
                const uint64_t mask = r.width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
                ok = ((image.ImageBase() + r.target) & mask) == value;
            } else {
                // Sign-extended, as a target may lie behind. The displacement counts from the
                // instruction's end, which is past the four body bytes and the tail: a body at
                // 0x1024 holding E6 FF FF FF (-26) with no tail gives 0x1028 - 26 = 0x100E.
                const uint64_t disp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
                ok = address + 4 + r.tail + disp == r.target;
                // A call's or jump's opcode before it (a RIP-relative
                // operand has a ModRM byte of 05 to 3D there): its target
                // lies in code.
                const std::vector<uint8_t> op = r.at >= 2 ? ReadAll(bytes, r.at - 2, 2) : std::vector<uint8_t>(2);
                const bool branch = op[1] == 0xE8 || op[1] == 0xE9 || (op[0] == 0x0F && (op[1] & 0xF0) == 0x80);
                if (ok && branch)
                    ok = std::any_of(code.begin(), code.end(),
                        [&](const AddressSpan &s) { return r.target >= s.begin && r.target < s.end; });
            }
        }
        if (!ok) {
            ++faults;
            ADD_FAILURE() << "reference " << i << ": " << r;
        }
    }
}

std::vector<AddressSpan> CodeSpansOf(ImageBytes &bytes)
{
    std::vector<AddressSpan> spans;
    const std::vector<uint8_t> b = ReadAll(bytes, 0, bytes.Size());
    if (b.size() > 0x40 && b[0] == 'M' && b[1] == 'Z') {
        const size_t nt = static_cast<size_t>(LeAt(b, 0x3C, 4));
        const size_t count = static_cast<size_t>(LeAt(b, nt + 6, 2));
        const size_t table = nt + 24 + static_cast<size_t>(LeAt(b, nt + 20, 2));
        for (size_t i = 0; i < count; ++i) {
            const size_t s = table + 40 * i;
            // A virtual size of zero falls back to the section's size in the file.
            const uint64_t size = LeAt(b, s + 8, 4) != 0 ? LeAt(b, s + 8, 4) : LeAt(b, s + 16, 4);
            if (LeAt(b, s + 36, 4) & 0x20000000)
                spans.push_back(AddressSpan{LeAt(b, s + 12, 4), LeAt(b, s + 12, 4) + size});
        }
    } else if (b.size() > 64 && b[0] == 0x7F && b[1] == 'E') {
        const size_t shoff = static_cast<size_t>(LeAt(b, 40, 8));
        const size_t count = static_cast<size_t>(LeAt(b, 60, 2));
        for (size_t i = 0; i < count; ++i) {
            const size_t s = shoff + 64 * i;
            // Both flags are needed: loaded into memory and executable.
            if ((LeAt(b, s + 8, 8) & 6) == 6)
                spans.push_back(AddressSpan{LeAt(b, s + 16, 8), LeAt(b, s + 16, 8) + LeAt(b, s + 32, 8)});
        }
    }
    return spans;
}
