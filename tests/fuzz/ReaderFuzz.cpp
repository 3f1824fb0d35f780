// libFuzzer target: any bytes, read as a patch, must be refused or read
// without a fault. Each input is tried as it is and with its checksum made
// right, so that mutations reach the index and the payloads behind it.
#include <cstring>
#include <vector>

#include "PatchCheck.h"
#include "PatchFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckPatchBytes(data, size);
    if (size >= kHeaderSize + kTrailerSize) {
        std::vector<uint8_t> signed_(data, data + size);
        Digest d = Sha256Of(signed_.data(), size - kTrailerSize);
        memcpy(signed_.data() + size - kTrailerSize, d.data(), d.size());
        CheckPatchBytes(signed_.data(), signed_.size());
    }
    return 0;
}
