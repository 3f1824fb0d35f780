// libFuzzer target: any bytes, read as a patch, must be refused or read
// without a fault.
#include "PatchCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckPatchBytes(data, size);
    return 0;
}
