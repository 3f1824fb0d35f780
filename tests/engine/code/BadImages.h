// Files that look like images but are not ones the code layer reads: each
// must come out as just bytes. make_bad_images writes them to bad-images/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BadImage {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<BadImage> MakeBadImages();

// An image at one of the bounds the layer puts on a count, which it reads,
// and the same one past it, which is just bytes (and among the bad images,
// but for those too large to keep).
struct BoundPair {
    std::string name;
    std::vector<uint8_t> atBound, beyond;
};
std::vector<BoundPair> MakeBoundPairs();

// Images whose code and data are noise, with relocations here and there:
// seeds of the fuzz corpus that reach every part of the decoder.
std::vector<BadImage> MakeNoiseImages();
