// `code_refs FILE...`: the code layer on real images: the references found
// per kind, how fast the opening pass and the references of the whole file
// (asked for 64 KiB at a time, as an applier would along its output) go
// together, the memory the opened image holds and the most the heap held
// meanwhile (the bench's own list of a range's references included).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "CodeRefs.h"
#include "FileImageBytes.h"
#include "RefImage.h"

namespace {

constexpr uint64_t kRange = 64 * 1024;

// Every allocation counted: what the heap holds now, and the most it held.
size_t g_live = 0, g_peak = 0;

}  // namespace

void *operator new(size_t n)
{
    void *p = std::malloc(n + 16);
    if (p == nullptr)
        throw std::bad_alloc();
    *static_cast<size_t *>(p) = n;
    g_live += n;
    g_peak = g_live > g_peak ? g_live : g_peak;
    return static_cast<char *>(p) + 16;
}

void operator delete(void *p) noexcept
{
    if (p == nullptr)
        return;
    void *block = static_cast<char *>(p) - 16;
    g_live -= *static_cast<size_t *>(block);
    std::free(block);
}

void operator delete(void *p, size_t) noexcept
{
    operator delete(p);
}

int main(int argc, char **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        FileImageBytes bytes(argv[i]);
        std::unique_ptr<CodeImage> image;
        const size_t liveBefore = g_live;
        g_peak = g_live;
        const auto start = std::chrono::steady_clock::now();
        int r = bytes.Opened() ? OpenCodeImage(bytes, image) : kPatchFileUnreadable;
        const auto opened = std::chrono::steady_clock::now();
        const size_t openPeak = g_peak - liveBefore;
        if (r != kPatchOk || !image) {
            std::printf("%s: %s\n", argv[i], r != kPatchOk ? PatchResultText(r) : "just bytes");
            status |= r != kPatchOk;
            continue;
        }
        uint64_t absolute4 = 0, absolute8 = 0, branch = 0, rip = 0;
        std::vector<CodeRef> refs;
        std::vector<uint8_t> before(2);
        double refsSeconds = 0;  // the classing of the references below is not counted
        for (uint64_t from = 0; from < bytes.Size() && r == kPatchOk; from += kRange) {
            refs.clear();
            const auto t0 = std::chrono::steady_clock::now();
            r = image->RefsIn(bytes, from, from + kRange, refs);
            refsSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (const CodeRef &c : refs) {
                if (c.kind == RefKind::Absolute) {
                    ++(c.width == 8 ? absolute8 : absolute4);
                    continue;
                }
                // A call's or jump's opcode is right before its body; a
                // RIP-relative operand's ModRM byte (05 to 3D) is.
                if (bytes.Read(c.at - 2, before.data(), 2) != kPatchOk)
                    return 1;
                const bool isBranch =
                    before[1] == 0xE8 || before[1] == 0xE9 || (before[0] == 0x0F && (before[1] & 0xF0) == 0x80);
                ++(isBranch ? branch : rip);
            }
        }
        if (r != kPatchOk) {
            std::printf("%s: %s\n", argv[i], PatchResultText(r));
            status = 1;
            continue;
        }
        const double mb = static_cast<double>(bytes.Size()) / 1e6;
        const double openSeconds = std::chrono::duration<double>(opened - start).count();
        const double allSeconds = openSeconds + refsSeconds;
        const uint64_t held = static_cast<const RefImage &>(*image).HeldBytes();
        std::printf("%s: %.1f MB, kind %d: absolute4 %" PRIu64 " absolute8 %" PRIu64 " calls/jumps %" PRIu64
                    " rip %" PRIu64 "; open %.0f MB/s, open + refs %.0f MB/s; held %" PRIu64
                    " bytes, %.0f per MB; heap at most %.2f MiB (%.2f opening)\n",
            argv[i], mb, static_cast<int>(image->Kind()), absolute4, absolute8, branch, rip, mb / openSeconds,
            mb / allSeconds, held, static_cast<double>(held) / mb,
            static_cast<double>(g_peak - liveBefore) / (1024 * 1024), static_cast<double>(openPeak) / (1024 * 1024));
    }
    return status;
}
