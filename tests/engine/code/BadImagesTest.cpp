// Files that do not parse cleanly are just bytes: those made here and those
// checked in (tests/engine/code/bad-images), which must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "BadImages.h"
#include "CodeTestSupport.h"
#include "ImageWriter.h"

#ifndef VANTRELL_BAD_IMAGE_DIR
#error "VANTRELL_BAD_IMAGE_DIR names the folder of the images taken as just bytes"
#endif

// Open itself fails the test unless the layer returns kPatchOk, so each image must be turned down
// with a null result and not with an error.
TEST(BadImages, EachIsJustBytes)
{
    for (const BadImage &b : MakeBadImages()) {
        MemoryBytes bytes(b.bytes);
        EXPECT_FALSE(Open(bytes)) << b.name;
    }
}

TEST(BadImages, TheCheckedInOnesAreJustBytesAndAllThere)
{
    std::set<std::string> made;
    for (const BadImage &b : MakeBadImages())
        made.insert(b.name + ".bin");
    std::set<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(VANTRELL_BAD_IMAGE_DIR)) {
        std::ifstream in(e.path(), std::ios::binary);
        // The inner parentheses keep this from being parsed as the declaration of a function.
        const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MemoryBytes bytes(b);
        EXPECT_FALSE(Open(bytes)) << e.path().filename().string();
        found.insert(e.path().filename().string());
    }
    // Equal sets of names catch both a checked-in file that nothing makes and a made image that is
    // not checked in.
    EXPECT_EQ(found, made);
}

TEST(BadImages, OneStepShortOfEachBoundIsAnImage)
{
    // The first must open, so that the refusal of the second can be put down to the bound.
    for (const BoundPair &p : MakeBoundPairs()) {
        MemoryBytes at(p.atBound), beyond(p.beyond);
        EXPECT_TRUE(Open(at)) << p.name;
        EXPECT_FALSE(Open(beyond)) << p.name;
    }
}
