#include "PatchCheck.h"

#include <cstring>

#include "Delta.h"
#include "FileSystem.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace {

// An old file of zeros of the size the entry names.
class ZeroInput : public InputFile {
public:
    explicit ZeroInput(uint64_t size) : m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return false;
        memset(buffer, 0, size);
        return true;
    }

private:
    uint64_t m_size;
};

}  // namespace

int CheckPatchBytes(const uint8_t *data, size_t size)
{
    MemorySource src(data, size);
    PatchIndex index;
    if (int r = ReadPatchIndex(src, index))
        return r;
    for (const PatchEntry &e : index.entries) {
        if (e.encoding == kEncNone || e.newSize > (1u << 20))  // bounded: fuzzing wants speed
            continue;
        ZeroInput old(e.oldSize);
        uint64_t produced = 0;
        int r = DecodePayload(src, e, &old, [&](const uint8_t *, size_t n) {
            produced += n;
            return 0;
        }, [] { return true; });
        if (r != kPatchOk)
            return r;
    }
    return kPatchOk;
}
