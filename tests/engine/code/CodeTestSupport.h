// What the code layer's tests share: an image opened from bytes, its
// references over the whole file and over ranges, and how a list is shown.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "CodeRefs.h"

bool operator==(const CodeRef &a, const CodeRef &b);
std::ostream &operator<<(std::ostream &os, const CodeRef &r);

// Opens the image; null when it is just bytes (a failing open fails the test).
std::unique_ptr<CodeImage> Open(ImageBytes &bytes);
// Its references, the file asked for at once.
std::vector<CodeRef> WholeFile(const CodeImage &image, ImageBytes &bytes);
// Its references, the file asked for in the ranges between the cuts.
std::vector<CodeRef> InRanges(const CodeImage &image, ImageBytes &bytes, std::vector<uint64_t> cuts);

// Everything a list of references must be: in order, no two bodies sharing a
// byte, each body loaded and in the file, absolute bodies holding base +
// target, relative ones the displacement to their target; `code` the
// executable sections' addresses a relative target must lie in.
struct AddressSpan {
    uint64_t begin, end;
};
void ExpectSound(const CodeImage &image, ImageBytes &bytes, const std::vector<CodeRef> &refs,
    const std::vector<AddressSpan> &code);

// The executable sections of a PE or ELF file, read apart from the layer.
std::vector<AddressSpan> CodeSpansOf(ImageBytes &bytes);
