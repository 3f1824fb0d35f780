// The secret that proves a journal in the directory is one this engine wrote:
// each journal ends with an HMAC-SHA-256 under a key kept where only
// administrators (natively: the user running the engine) can read it. Anyone
// can compute a checksum; no one without the key can compute this.
#pragma once

#include <cstddef>
#include <string>

#include "Sha256.h"

// The machine's key, made on first use. Returns a PatchResult: the engine
// writes no journal it cannot authenticate. `where` names the key's file.
int MachineJournalKey(Digest &key, std::string *where = nullptr);

Digest HmacSha256(const Digest &key, const void *data, size_t size);

// Where the key is kept, and its making, per platform (JournalKey_*.cpp).
int LoadOrMakeKey(Digest &key, std::string &where);
