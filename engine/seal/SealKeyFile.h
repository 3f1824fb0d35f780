// The key files of the release seal: the release engineer's private key
// (which holds its public key too) and the public key alone. Text, one value
// a line (docs/release-seal.md).
#pragma once

#include <string>

#include "SealSign.h"

// Both files are written new; an existing file is not overwritten. False
// with `error` said.
bool WriteSealKeyFiles(const std::string &privatePath, const std::string &publicPath, const SealPrivateKey &privateKey,
                       const SealPublicKey &publicKey, std::string &error);

// The private key, checked against the public key written beside it in the
// same file.
bool ReadSealPrivateKey(const std::string &path, SealPrivateKey &privateKey, SealPublicKey &publicKey,
                        std::string &error);

// The public key of either file.
bool ReadSealPublicKey(const std::string &path, SealPublicKey &publicKey, std::string &error);
