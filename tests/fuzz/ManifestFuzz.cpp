// libFuzzer target: any bytes, read as a release manifest, must be refused or
// read without a fault. Each input is tried as it is and with its checksum
// made right, so that mutations reach the fields behind it.
#include <cstring>
#include <vector>

#include "ReleaseManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReleaseManifest m;
    ReadReleaseManifest(data, size, m);
    if (size >= kManifestHeaderSize + kManifestTrailerSize) {
        std::vector<uint8_t> signed_(data, data + size);
        Digest d = Sha256Of(signed_.data(), size - kManifestTrailerSize);
        memcpy(signed_.data() + size - kManifestTrailerSize, d.data(), d.size());
        ReadReleaseManifest(signed_.data(), signed_.size(), m);
    }
    return 0;
}
