// The hand-made images of the tests, with the references each one holds.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "CodeRefs.h"
#include "ImageWriter.h"

struct HandImage {
    std::string name;
    BuiltImage image;
    ImageKind kind;
    uint64_t base;
    std::vector<CodeRef> refs;
};

std::vector<HandImage> MakeHandImages();
// Larger ones, of code made of instructions of known shapes, and of code
// whose instructions straddle the points where the sweep keeps its state:
// their sweep starts again from its checkpoints.
std::vector<HandImage> MakeSoupImages();
// Its name, for the tests' output.
void PrintTo(const HandImage &h, std::ostream *os);
