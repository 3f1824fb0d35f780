// SHA-256 from libgcrypt on Windows, OpenSSL's libcrypto natively: both use the
// CPU's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TextNumbers.h"

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void Update(const void *data, size_t size);
    Digest Final();
    // Takes on `other`'s state, to go on apart from it: the digests of a
    // file and of its first part in one pass.
    void CopyFrom(const Sha256 &other);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

Digest Sha256Of(const void *data, size_t size);
