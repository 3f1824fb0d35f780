// ELF64 x86-64 executables and shared objects.
#pragma once

#include <memory>

#include "CodeRefs.h"

// The image when the file is one we read cleanly, else null; returns a
// PatchResult (a read that fails).
int OpenElf(ImageBytes &bytes, std::unique_ptr<CodeImage> &image);
