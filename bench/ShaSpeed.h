// Other SHA-256 implementations the speed program sets beside the engine's.
#pragma once

#include <vector>

#include "Sha256.h"

using HashFunction = Digest (*)(const std::vector<uint8_t> &data, size_t piece, size_t passes);

struct NamedHash {
    const char *name;
    HashFunction hash;
};

std::vector<NamedHash> OtherHashes();
