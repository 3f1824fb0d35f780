// Until the code layer lands: no file is an image.
#include "CodeRefs.h"
#include "patch_result.h"

int OpenCodeImage(ImageBytes &, std::unique_ptr<CodeImage> &image)
{
    image.reset();
    return kPatchOk;
}
