// Ed25519 for the release seal, from libgcrypt: the release engineer's key
// signs, the public key built into the updater checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "SealFormat.h"

using SealPublicKey = std::array<uint8_t, 32>;
// The private key is its 32-byte seed (RFC 8032).
using SealPrivateKey = std::array<uint8_t, 32>;

// A new key from the system's random source. False when it or libgcrypt fails.
bool MakeSealKey(SealPrivateKey &privateKey, SealPublicKey &publicKey);

// The public key of `privateKey`. False when libgcrypt fails.
bool SealPublicKeyOf(const SealPrivateKey &privateKey, SealPublicKey &publicKey);

bool SignSealBody(const SealPrivateKey &privateKey, const std::string &body, SealSignature &signature);

// True only when `signature` is `publicKey`'s over exactly `body`.
bool SealSignatureHolds(const SealPublicKey &publicKey, const std::string &body, const SealSignature &signature);
