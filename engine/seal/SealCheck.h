// The checks of a seal and of the files it lists, apart from how the files
// are read: the updater reads them through handles it keeps, patchtool and
// the tests through plain files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SealFormat.h"
#include "SealSign.h"

// Reads the seal `data` and checks it: its form (kPatchSealDamaged), its
// signature by `publicKey` (kPatchSealForeign) and, unless `release` is
// empty, that it is that release's (kPatchSealOtherRelease).
int AcceptSeal(const uint8_t *data, size_t size, const SealPublicKey &publicKey, const std::string &release,
               ParsedSeal &seal);

// kPatchOk when the seal lists `name` with exactly this size and SHA-256;
// kPatchNotAsSealed otherwise (not listed, or different).
int MatchSealed(const SealList &list, const std::string &name, uint64_t size, const Digest &sha256);
