#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Sha256.h"

namespace {

// The examples of FIPS 180-2: patches built on one platform are checked with
// another platform's library, so each must be SHA-256 itself.
struct KnownDigest {
    std::string message;
    const char *hex;
};

const KnownDigest kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

}  // namespace

TEST(Sha256, GivesTheKnownDigestsWholeAndInPiecesOfAnySize)
{
    for (const KnownDigest &k : kKnown) {
        EXPECT_EQ(k.hex, Hex(Sha256Of(k.message.data(), k.message.size()))) << k.message.size();
        // Pieces that end inside, at and past the 64-byte block.
        for (size_t piece : {1, 3, 55, 63, 64, 65, 4096, 65536}) {
            Sha256 h;
            for (size_t at = 0; at < k.message.size(); at += piece)
                h.Update(k.message.data() + at, std::min(piece, k.message.size() - at));
            EXPECT_EQ(k.hex, Hex(h.Final())) << k.message.size() << " in pieces of " << piece;
        }
    }
}

TEST(Sha256, StartsAfreshAfterEachDigest)
{
    Sha256 h;
    for (int round = 0; round < 3; ++round)
        for (const KnownDigest &k : kKnown) {
            h.Update(k.message.data(), k.message.size());
            EXPECT_EQ(k.hex, Hex(h.Final())) << "round " << round << ", " << k.message.size();
        }
}
