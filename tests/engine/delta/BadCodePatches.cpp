/*
 * Spells out broken code maps and wraps them in patches that are otherwise put together as usual,
 * so that the map is what gets refused. A map goes in front of a command that copies the whole old
 * file, that delta becomes the single entry of a patch, and the patch joins the caller's list. A
 * last patch carries a code delta under a version without them, and its checksum is made anew
 * after the version changes.
 */
#include "BadCodePatches.h"

#include <cstring>

#include "CodeMap.h"
#include "HandDelta.h"
#include "LittleEndian.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace {

// Zigzag: the sign moves to the lowest bit, so small shifts either way stay short as varints: 1
// becomes 2, -0x1001 becomes 0x2001.
uint64_t Zig(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// `count` is written as given and not taken from `anchors`, so a map can claim two anchors and
// hold one.
std::vector<uint8_t> Map(ImageKind kind, uint64_t base, uint64_t count,
                         const std::vector<std::pair<uint64_t, int64_t>> &anchors)
{
    std::vector<uint8_t> out;
    PutVarint(out, static_cast<uint64_t>(kind));
    PutVarint(out, base);
    PutVarint(out, count);
    for (const auto &a : anchors) {
        PutVarint(out, a.first);
        PutVarint(out, Zig(a.second));
    }
    return out;
}

}  // namespace

std::vector<BadCodeMap> MakeBadCodeMaps(ImageKind kind, uint64_t oldSize)
{
    const uint64_t limit = kCodeAddressLimit;
    const ImageKind other = kind == ImageKind::Elf64 ? ImageKind::Pe32 : ImageKind::Elf64;
    // Anchors are gaps and shift changes: a second gap of 0 lands on 0x1000 again, and 0x1000
    // moved by limit - 0x1000 is exactly `limit`, one past the last address. The map of another
    // kind must stay first, as AppendBadCodePatches takes it by index 0.
    std::vector<BadCodeMap> maps = {
        {"code-map-of-another-kind", Map(other, 0, 0, {}), kPatchBadDelta},
        {"code-map-base-off-its-page", Map(kind, 0x1800, 0, {}), kPatchBadDelta},
        {"code-map-base-past-the-space", Map(kind, 1ull << 47, 0, {}), kPatchBadDelta},
        {"code-map-beyond-the-anchor-bound", Map(kind, 0, kMaxCodeAnchors + 1, {}), kPatchTooLarge},
        {"code-map-more-anchors-than-old-bytes", Map(kind, 0, oldSize + 1, {}),
         oldSize + 1 > kMaxCodeAnchors ? kPatchTooLarge : kPatchBadDelta},
        {"code-map-more-anchors-than-it-holds", Map(kind, 0, 2, {{0x1000, 1}}), kPatchBadDelta},
        {"code-map-anchors-not-increasing", Map(kind, 0, 2, {{0x1000, 1}, {0, 2}}), kPatchBadDelta},
        {"code-map-address-past-the-space", Map(kind, 0, 1, {{limit, 0}}), kPatchBadDelta},
        {"code-map-anchor-moved-below-0", Map(kind, 0, 1, {{0x1000, -0x1001}}), kPatchBadDelta},
        {"code-map-anchor-moved-past-the-space", Map(kind, 0, 1, {{0x1000, static_cast<int64_t>(limit) - 0x1000}}),
         kPatchBadDelta},
        {"code-map-varint-too-long", {static_cast<uint8_t>(static_cast<uint8_t>(kind) | 0x80), 0x00, 0, 0},
         kPatchBadDelta},
        {"code-map-cut-short", Map(kind, 0, 1, {}), kPatchBadDelta},
    };
    return maps;
}

EntryParts CodeDeltaCopyingAll(const std::vector<uint8_t> &map, uint64_t oldSize)
{
    std::vector<uint8_t> commands(map);
    // No literals, then `oldSize` bytes from offset 0; the differences must be as many zeros as
    // bytes copied.
    PutCommand(commands, {0, 0, oldSize});
    return AssembleDelta(commands, ZeroDifferences(oldSize), {});
}

void AppendBadCodePatches(std::vector<BadPatch> &bad)
{
    // vido32.exe, of 100 bytes, remade by a copy of all of it: refused as
    // the decoding reaches the map (which no old file of the folder's reads
    // as an image, so the map's own bounds are tested against a real image
    // by CodeDeltaTest).
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncCode;
    e.path = "vido32.exe";
    e.oldSize = e.newSize = 100;
    for (const BadCodeMap &m : MakeBadCodeMaps(ImageKind::Pe32, e.oldSize))
        bad.push_back({m.name, WritePatch({e}, {CodeDeltaCopyingAll(m.map, e.oldSize)}), -1});
    // A code delta in a patch of version 4, which has none.
    std::vector<uint8_t> p =
        WritePatch({e}, {CodeDeltaCopyingAll(MakeBadCodeMaps(ImageKind::Pe32, 100)[0].map, e.oldSize)});
    // The version is two bytes, low byte first. The checksum covers all before the trailer, so it
    // is computed only after this change.
    p[8] = static_cast<uint8_t>(kPatchVersionPlain);
    p[9] = 0;
    const Digest d = Sha256Of(p.data(), p.size() - kTrailerSize);
    memcpy(p.data() + p.size() - kTrailerSize, d.data(), d.size());
    bad.push_back({"code-delta-in-version-4", p, kPatchCorrupt});
}
