// The release seal, release.sig: the list of a release's files with their
// sizes and SHA-256, and an Ed25519 signature over that list
// (docs/release-seal.md). Text of one strict form: one way to write each
// list, every length bounded before it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Sha256.h"

// The seal's own file name, beside the files it lists.
extern const char kSealFileName[];

enum {
    kSealMaxBytes = 64 * 1024,  // the whole seal
    kSealMaxFiles = 256,
    kSealMaxName = 64,          // a file or release name, in bytes
    kSealSignatureBytes = 64,
};
// A listed file is smaller than 4 GiB: the updater and its engine are 32-bit.
const uint64_t kSealMaxFileSize = 0xFFFFFFFFull;

using SealSignature = std::array<uint8_t, kSealSignatureBytes>;

struct SealEntry {
    std::string name;
    uint64_t size = 0;
    Digest sha256{};
};

struct SealList {
    std::string release;
    std::vector<SealEntry> files;  // sorted by name, byte by byte
};

// A file or release name a seal may hold: 1 to 64 of A-Z a-z 0-9 . _ -,
// not starting with a dot.
bool IsSealName(const std::string &name);

// The signed text of `list`: its lines up to the signature. Returns
// kPatchOk, kPatchTooLarge past a bound, or kPatchSealDamaged for a name
// that may not stand in a seal, or two names that differ only in case.
// The files are sorted here.
int SealBody(SealList list, std::string &body);

// The whole seal: the body and its signature line.
std::string SealText(const std::string &body, const SealSignature &signature);

struct ParsedSeal {
    SealList list;
    std::string body;  // the signed bytes
    SealSignature signature{};
};

// Reads a seal. kPatchOk, or kPatchSealDamaged for anything not exactly of
// the seal's form (nothing of `out` is to be used then). The signature is
// not checked here.
int ParseSeal(const uint8_t *data, size_t size, ParsedSeal &out);

// The entry for `name`, exactly as written; null when the seal has none.
const SealEntry *FindSealed(const SealList &list, const std::string &name);
