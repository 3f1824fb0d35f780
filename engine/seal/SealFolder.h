// A release folder and its seal, as the release engineer's patchtool and
// the tests see it: every file of the folder but the seal itself is listed.
#pragma once

#include <string>
#include <vector>

#include "SealSign.h"

// Writes `dir`/release.sig for every file of `dir` (its folders are refused:
// a release is one flat folder). kPatchOk, or a result code with `error`.
int SealFolder(const std::string &dir, const std::string &release, const SealPrivateKey &privateKey,
               std::string &error);

enum class SealProblemKind {
    kChanged,  // its size or SHA-256 is not the seal's
    kMissing,  // listed, not there
    kAdded,    // there, not listed
};

struct SealProblem {
    std::string file;
    SealProblemKind kind = SealProblemKind::kChanged;
};

struct SealFolderCheck {
    // kPatchOk when the seal holds and the folder is exactly what it lists;
    // kPatchNotAsSealed with `problems` when only the files differ; the
    // seal's own result (AcceptSeal) or kPatchFileUnreadable otherwise.
    int result = 0;
    std::string release;
    size_t files = 0;
    std::vector<SealProblem> problems;
};

// Checks `dir` against its release.sig with `publicKey`; `release`, unless
// empty, is the release it must be.
SealFolderCheck CheckSealedFolder(const std::string &dir, const SealPublicKey &publicKey, const std::string &release);

// Reads a file of at most `maxBytes`. kPatchOk, kPatchFileUnreadable or
// kPatchTooLarge.
int ReadBoundedFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> &bytes);
