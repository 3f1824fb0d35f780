// libFuzzer target: any bytes, read as a code map for an image of each kind
// and of the size the input's first bytes choose, must be refused or read
// within every bound, and a map read must be written back as it was read.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CodeMap.h"
#include "patch_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint64_t oldSize = (uint64_t{data[0]} << 8 | data[1]) * 37;
    data += 2;
    size -= 2;
    for (ImageKind kind : {ImageKind::Pe32, ImageKind::Pe32Plus, ImageKind::Elf64}) {
        size_t at = 0;
        CodeMap map;
        const int r = ReadCodeMap(
            [&](uint8_t &b) {
                if (at >= size)
                    abort();  // past what it was given
                b = data[at++];
                return static_cast<int>(kPatchOk);
            },
            size, kind, oldSize, map);
        if (r != kPatchOk) {
            if (r != kPatchBadDelta && r != kPatchTooLarge)
                abort();
            continue;
        }
        if (map.anchors.size() > kMaxCodeAnchors || map.anchors.size() > oldSize || !IsSaneImageBase(kind, map.newBase))
            abort();
        const uint64_t limit = kCodeAddressLimit;
        for (size_t i = 0; i < map.anchors.size(); ++i) {
            const CodeAnchor &a = map.anchors[i];
            if (a.address >= limit || (i > 0 && a.address <= map.anchors[i - 1].address))
                abort();
            const int64_t moved = static_cast<int64_t>(a.address) + a.shift;
            if (moved < 0 || static_cast<uint64_t>(moved) >= limit || map.Map(a.address) != static_cast<uint64_t>(moved))
                abort();
        }
        std::vector<uint8_t> again;
        PutCodeMap(again, map);
        if (again.size() != at || memcmp(again.data(), data, at) != 0)
            abort();
    }
    return 0;
}
