// libFuzzer target: any bytes, opened as an image, are either just bytes or
// give references that are in order, do not overlap, lie in what the image
// loads, and are the same however the file is cut into ranges.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CodeRefs.h"
#include "ImageWriter.h"

namespace {

bool Same(const std::vector<CodeRef> &a, const std::vector<CodeRef> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].at != b[i].at || a[i].target != b[i].target || a[i].kind != b[i].kind ||
            a[i].width != b[i].width || a[i].tail != b[i].tail)
            return false;
    return true;
}

}  // namespace

// What failed, before the end: the replay's output says which input broke.
#define Check(ok)                                                   \
    do {                                                            \
        if (!(ok)) {                                                \
            std::fprintf(stderr, "code fuzz: %s failed\n", #ok);    \
            std::abort();                                           \
        }                                                           \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryBytes bytes(data, size);
    std::unique_ptr<CodeImage> image;
    Check(OpenCodeImage(bytes, image) == kPatchOk);
    if (!image)
        return 0;
    std::vector<CodeRef> whole;
    Check(image->RefsIn(bytes, 0, size, whole) == kPatchOk);
    for (size_t i = 0; i < whole.size(); ++i) {
        const CodeRef &r = whole[i];
        uint64_t address;
        Check(r.at + r.width <= size && image->AddressOf(r.at, address) &&
              image->AddressOf(r.at + r.width - 1, address));
        Check(i == 0 || whole[i - 1].at + whole[i - 1].width <= r.at);
    }
    // Cuts that depend on the input: every 7th byte's value spread over it.
    std::vector<CodeRef> cut;
    uint64_t from = 0;
    for (size_t i = 0; i < size && i < 64 * 7; i += 7) {
        const uint64_t to = from + (uint64_t{data[i]} * (size + 1) / 256) / 8 + 1;
        if (to >= size)
            break;
        Check(image->RefsIn(bytes, from, to, cut) == kPatchOk);
        from = to;
    }
    Check(image->RefsIn(bytes, from, size + 1, cut) == kPatchOk);
    Check(Same(whole, cut));
    return 0;
}
