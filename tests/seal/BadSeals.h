// Seals the reader must refuse, and seals at its bounds that it must take,
// all signed with one fixed test key (never a release's) so that only what
// each case changes decides.
#pragma once

#include <string>
#include <vector>

#include "SealSign.h"

// The test key: its seed is the bytes 0 to 31.
SealPrivateKey TestSealPrivateKey();
SealPublicKey TestSealPublicKey();

// The release the cases are sealed for.
extern const char kTestSealRelease[];

struct SealCase {
    std::string name;  // the file name, without ".sig"
    std::string text;
    int result;        // what AcceptSeal gives with the test key and release
};

std::vector<SealCase> MakeBadSeals();
std::vector<SealCase> MakeGoodSeals();
