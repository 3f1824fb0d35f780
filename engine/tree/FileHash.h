// SHA-256 of a whole file, read in large pieces.
#pragma once

#include <atomic>

#include "FileSystem.h"
#include "Sha256.h"

// kPatchOk with `digest`, kPatchIoError on a failed read, or kPatchCancelled
// once `stop` (when given) is set. Never throws: kPatchOutOfMemory, or
// kPatchInternalError for any other exception, as from a read.
int HashWholeFile(InputFile &file, Digest &digest, const std::atomic<bool> *stop = nullptr);
