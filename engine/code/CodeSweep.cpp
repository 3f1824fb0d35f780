/*
 * Walks an image's code instruction by instruction and turns 32-bit relative operands into
 * references. SweepCode makes the whole pass and stores in Checkpoints where an instruction starts
 * after each interval. SweepRefs needs the same layout and those filled checkpoints: it restarts
 * from a stored boundary and decodes only up to the end of the range asked for. Both advance by
 * Step, so they meet the same boundaries.
 */
#include "CodeSweep.h"

#include <algorithm>

#include "X86Length.h"
#include "patch_result.h"

namespace {

constexpr uint32_t kChunkBytes = 256 * 1024;

bool InCode(const std::vector<AddressRange> &code, uint64_t address)
{
    // Needs ranges sorted and disjoint: only the last one that begins at or below the address can
    // hold it.
    auto it = std::upper_bound(code.begin(), code.end(), address,
        [](uint64_t a, const AddressRange &r) { return a < r.begin; });
    return it != code.begin() && address < (it - 1)->end;
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// 15 bytes is the longest x86 instruction. `pos` must not lie past `end`, or the difference wraps.
uint32_t Avail(uint64_t pos, uint64_t end)
{
    return end - pos < 15 ? static_cast<uint32_t>(end - pos) : 15;
}

// The instruction at `p` and how far the sweep goes past it: a byte that
// starts no instruction we know is passed alone.
uint32_t Step(const uint8_t *p, uint32_t avail, bool mode64, X86Insn &insn)
{
    DecodeX86(p, avail, mode64, insn);
    return insn.length != 0 ? insn.length : 1;
}

}  // namespace

int SweepCode(ImageBytes &bytes, const ImageLayout &layout, Checkpoints &points)
{
    std::vector<uint8_t> buf(kChunkBytes);
    for (const LoadedRun &run : layout.runs) {
        if (!run.code)
            continue;
        points.first.push_back(static_cast<uint32_t>(points.ahead.size()));
        const uint64_t end = run.offset + run.size;
        uint64_t pos = run.offset, next = run.offset;
        uint64_t bufBegin = 0, bufEnd = 0;
        while (pos < end) {
            // Refills when fewer than 15 bytes remain, unless the buffer already reaches the run's
            // end, so an instruction is not cut at a chunk's edge.
            if (pos + 15 > bufEnd && bufEnd < end) {
                bufBegin = pos;
                bufEnd = std::min<uint64_t>(end, pos + kChunkBytes);
                if (int r = bytes.Read(bufBegin, buf.data(), static_cast<size_t>(bufEnd - bufBegin)); r != kPatchOk)
                    return r;
            }
            X86Insn insn;
            const uint32_t step = Step(buf.data() + (pos - bufBegin), Avail(pos, end), layout.mode64, insn);
            // A 7-byte instruction at 1020 of the run leads to 1027, so the checkpoint at 1024
            // stores 3. A step is far shorter than the interval, so no checkpoint is skipped.
            if (pos >= next) {
                points.ahead.push_back(static_cast<uint8_t>(pos - next));
                next += kCheckpointBytes;
            }
            pos += step;
        }
        // The last instruction may cover a checkpoint and end the run: with 1030 bytes and a final
        // start at 1023, the entry for 1024 is 6, the run's end.
        for (; next < end; next += kCheckpointBytes)
            points.ahead.push_back(static_cast<uint8_t>(end - next));
    }
    points.ahead.shrink_to_fit();
    return kPatchOk;
}

void SweepRefs(const ImageLayout &layout, const Checkpoints &points, const Window &window, uint64_t from, uint64_t to,
    std::vector<CodeRef> &out)
{
    size_t codeIndex = 0;
    for (const LoadedRun &run : layout.runs) {
        if (!run.code)
            continue;
        // Advances for each code run, even one outside the range, to stay in step with `first`.
        const uint8_t *ahead = points.ahead.data() + points.first[codeIndex++];
        const uint64_t end = run.offset + run.size;
        if (!Overlap(run.offset, end, from, to))
            continue;
        // The first boundary past a checkpoint 16 bytes or more before
        // `from`: an instruction that starts before it ends by it, under 15
        // bytes past the checkpoint, so has its body before `from`.
        uint64_t pos = run.offset;
        if (from >= run.offset + 16) {
            const uint64_t k = (from - 16 - run.offset) / kCheckpointBytes;
            pos = run.offset + k * kCheckpointBytes + ahead[k];
        }
        const uint64_t stop = std::min(to, end);
        // The window reaches past `to`, so an instruction that starts just before it is decoded
        // with the same bytes in view as in SweepCode.
        const uint64_t limit = std::min(end, window.end);
        while (pos < stop) {
            X86Insn insn;
            const uint32_t step = Step(window.data + (pos - window.begin), Avail(pos, limit), layout.mode64, insn);
            const uint64_t at = pos + insn.body;
            if (insn.body != 0 && at >= from && at < to) {
                // Sign-extended, so a backward displacement wraps to the right sum: address
                // 0x1000, length 5 and displacement -0x105 give 0xF00.
                const uint64_t disp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(
                    Le32(window.data + (at - window.begin)))));
                const uint64_t target = run.address + (pos - run.offset) + insn.length + disp;
                // A `rip` operand may point anywhere in the image, data included; other targets
                // must land in code, or the bytes stay plain.
                if (insn.rip ? target >= layout.image.begin && target < layout.image.end : InCode(layout.code, target))
                    out.push_back(CodeRef{at, target, RefKind::Relative, 4, insn.tail});
            }
            pos += step;
        }
    }
}
