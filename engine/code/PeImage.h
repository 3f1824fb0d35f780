// PE32 and PE32+ images (x86 and x86-64).
#pragma once

#include <memory>

#include "CodeRefs.h"

// The image when the file is one we read cleanly, else null; returns a
// PatchResult (a read that fails).
int OpenPe(ImageBytes &bytes, std::unique_ptr<CodeImage> &image);
