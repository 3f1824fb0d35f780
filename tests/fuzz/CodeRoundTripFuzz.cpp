// libFuzzer target: a small real image (PE32, PE32+ or ELF64, made by hand
// by the code layer's tests) changed as the input says: code inserted with
// every reference fixed up as a linker would, then bytes inserted, deleted
// or changed anywhere (shifting what follows). When both versions open as
// images of one kind, the code delta is built and decoded through a patch,
// as a step decodes it; it must give the new version byte for byte.
//
// Input: the image, the linked insertion (where, how much), then edits of
// four bytes each (kind, where (2 bytes), length).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "CodeDeltaBuild.h"
#include "CodeMap.h"
#include "Delta.h"
#include "HandImages.h"
#include "PredictedOld.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "patch_result.h"

namespace {

const std::vector<HandImage> &Images()
{
    static const std::vector<HandImage> images = [] {
        std::vector<HandImage> all = MakeSoupImages();
        for (HandImage &h : MakeHandImages())
            all.push_back(std::move(h));
        return all;
    }();
    return images;
}

// `old` with `count` bytes of code inserted at a reference's instruction
// end, the references of what follows moved with it: the image's own
// prediction with a map that moves everything after the insertion.
std::vector<uint8_t> Linked(const std::vector<uint8_t> &old, uint16_t where, uint8_t count)
{
    MemoryBytes bytes(old);
    std::unique_ptr<CodeImage> image;
    std::vector<CodeRef> refs;
    if (OpenCodeImage(bytes, image) != kPatchOk || !image || image->RefsIn(bytes, 0, old.size(), refs) != kPatchOk)
        return old;
    std::vector<const CodeRef *> relative;
    for (const CodeRef &r : refs)
        if (r.kind == RefKind::Relative)
            relative.push_back(&r);
    uint64_t address;
    if (relative.empty() || count == 0)
        return old;
    const CodeRef &r = *relative[where % relative.size()];
    const uint64_t at = r.at + 4 + r.tail;
    if (at > old.size() || !image->AddressOf(at, address) || address >= kCodeAddressLimit)
        return old;
    CodeMap map;
    map.kind = image->Kind();
    map.newBase = image->ImageBase();
    map.anchors = {{static_cast<uint32_t>(address), count}};
    std::vector<uint8_t> predicted;
    if (PredictWhole(*image, bytes, map, predicted) != kPatchOk)
        return old;
    predicted.insert(predicted.begin() + static_cast<long>(at), count, 0x90);
    return predicted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const HandImage &h = Images()[in.Byte() % Images().size()];
    const std::vector<uint8_t> &old = h.image.bytes;
    const uint16_t where = in.Word();
    std::vector<uint8_t> neu = Linked(old, where, in.Byte() % 64);
    for (int edits = 0; in.More() && edits < 16; ++edits) {
        const uint8_t kind = in.Byte() % 3;
        const size_t at = neu.empty() ? 0 : in.Word() % neu.size();
        const size_t length = 1 + in.Byte() % 16;
        if (kind == 0)
            neu.insert(neu.begin() + static_cast<long>(at), length, static_cast<uint8_t>(length * 37));
        else if (kind == 1)
            neu.erase(neu.begin() + static_cast<long>(at), neu.begin() + static_cast<long>(std::min(neu.size(), at + length)));
        else
            for (size_t i = at; i < std::min(neu.size(), at + length); ++i)
                neu[i] ^= static_cast<uint8_t>(0x5a + i);
    }
    EntryParts parts;
    if (!BuildCodeDelta(old.data(), old.size(), neu.data(), neu.size(), parts))
        return 0;
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncCode;
    e.path = "f";
    e.oldSize = old.size();
    e.newSize = neu.size();
    const std::vector<uint8_t> patch = WritePatch({e}, {parts});
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    if (ReadPatchIndex(src, index) != kPatchOk)
        abort();
    StepStreams streams(src, index, {&index.entries[0]}, nullptr);
    const std::string oldText(old.begin(), old.end());
    StringInput oldFile(oldText);
    std::string out;
    const int r = DecodeEntry(
        streams, index.entries[0], &oldFile,
        [&](const uint8_t *d, size_t n) {
            out.append(reinterpret_cast<const char *>(d), n);
            return 0;
        },
        [&out](uint64_t offset, uint8_t *d, size_t n) { return ReadBackFrom(out, offset, d, n); }, [] { return true; });
    if (r != kPatchOk || out.size() != neu.size() || memcmp(out.data(), neu.data(), neu.size()) != 0) {
        std::fprintf(stderr, "%s: the code delta gave another file (result %d)\n", h.name.c_str(), r);
        abort();
    }
    return 0;
}
