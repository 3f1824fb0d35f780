// The secret that proves a journal in the directory is one this engine wrote:
// each journal ends with an HMAC-SHA-256 under a key kept where only
// administrators (natively: the user running the engine) can read it. Anyone
// can compute a checksum; no one without the key can compute this.
#pragma once

#include "RandomBytes.h"

#include <cstddef>
#include <string>

#include "Sha256.h"

// The machine's key, made on first use. Returns a PatchResult: the engine
// writes no journal it cannot authenticate. `where` names the key's file.
int MachineJournalKey(Digest &key, std::string *where = nullptr);

Digest HmacSha256(const Digest &key, const void *data, size_t size);

// What names the key in a journal without telling anything of it, so that a
// journal written under a key that is gone is told from a damaged one.
std::string KeyId(const Digest &key);

// Where the key is kept, and its making, per platform (JournalKey_*.cpp).
int LoadOrMakeKey(Digest &key, std::string &where);

// Tests keep the key and its records in a folder of their own (absolute;
// empty: the platform's place again), checked as the real one is. A call
// inside the process is the only way to move it: no variable, file or switch
// redirects an engine that runs elevated.
void UseKeyFolderForTests(const std::string &folder);
std::string KeyFolderForTests();


// Small files of the engine's own beside the key, where no one but the
// engine's user can write: `name` is a plain file name. Each is replaced
// whole and durably; a missing one reads as `found` false.
int ReadKeptFile(const std::string &name, std::string &text, bool &found);
int WriteKeptFile(const std::string &name, const std::string &text);
int RemoveKeptFile(const std::string &name);
