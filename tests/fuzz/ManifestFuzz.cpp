// libFuzzer target: any bytes, read as a release manifest, must be refused or
// read without a fault. Each input is tried as it is and with its checksum
// made right, so that mutations reach the fields behind it. What is read is
// written back byte for byte: the reader keeps nothing it did not check and
// loses nothing it took.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ReleaseManifest.h"
#include "patch_result.h"

namespace {

void ReadAndWriteBack(const uint8_t *data, size_t size)
{
    ReleaseManifest m;
    if (ReadReleaseManifest(data, size, m) != kPatchOk)
        return;
    std::vector<uint8_t> back = WriteReleaseManifest(m);
    if (back.size() != size || memcmp(back.data(), data, size) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReadAndWriteBack(data, size);
    if (size >= kManifestHeaderSize + kManifestTrailerSize) {
        std::vector<uint8_t> signed_(data, data + size);
        Digest d = Sha256Of(signed_.data(), size - kManifestTrailerSize);
        memcpy(signed_.data() + size - kManifestTrailerSize, d.data(), d.size());
        ReadAndWriteBack(signed_.data(), signed_.size());
    }
    return 0;
}
