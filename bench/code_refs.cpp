// `code_refs FILE...`: the code layer on real images: the references found
// per kind, how fast the opening pass and the references of the whole file
// (asked for a megabyte at a time, as the applier does) go together, and the
// memory the opened image holds.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "CodeRefs.h"
#include "FileImageBytes.h"
#include "RefImage.h"

int main(int argc, char **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        FileImageBytes bytes(argv[i]);
        std::unique_ptr<CodeImage> image;
        const auto start = std::chrono::steady_clock::now();
        int r = bytes.Opened() ? OpenCodeImage(bytes, image) : kPatchFileUnreadable;
        const auto opened = std::chrono::steady_clock::now();
        if (r != kPatchOk || !image) {
            std::printf("%s: %s\n", argv[i], r != kPatchOk ? PatchResultText(r) : "just bytes");
            status |= r != kPatchOk;
            continue;
        }
        uint64_t absolute4 = 0, absolute8 = 0, branch = 0, rip = 0;
        std::vector<CodeRef> refs;
        std::vector<uint8_t> before(2);
        double refsSeconds = 0;  // the classing of the references below is not counted
        for (uint64_t from = 0; from < bytes.Size() && r == kPatchOk; from += 1 << 20) {
            refs.clear();
            const auto t0 = std::chrono::steady_clock::now();
            r = image->RefsIn(bytes, from, from + (1 << 20), refs);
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
                    " rip %" PRIu64 "; open %.0f MB/s, open + refs %.0f MB/s; held %" PRIu64 " bytes, %.0f per MB\n",
            argv[i], mb, static_cast<int>(image->Kind()), absolute4, absolute8, branch, rip, mb / openSeconds,
            mb / allSeconds, held, static_cast<double>(held) / mb);
    }
    return status;
}
