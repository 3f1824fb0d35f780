#include <new>

#include "CodeRefs.h"
#include "ElfImage.h"
#include "PeImage.h"
#include "patch_result.h"

int OpenCodeImage(ImageBytes &bytes, std::unique_ptr<CodeImage> &image)
{
    image.reset();
    try {
        if (int r = OpenPe(bytes, image); r != kPatchOk || image)
            return r;
        return OpenElf(bytes, image);
    } catch (const std::bad_alloc &) {
        image.reset();
        return kPatchOutOfMemory;
    }
}
