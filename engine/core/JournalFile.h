// Reading and writing the engine's journals in the directory: each exists
// whole or not at all.
#pragma once

#include <cstdint>
#include <string>

#include "StepActions.h"

// The machine's journal key, or the failure recorded (kPatchKeyUnsafe...).
int JournalKeyOf(StepContext &ctx, Digest &key);

// Reads a whole journal file, refusing (kPatchBadJournal) anything but a
// plain file of at most `maxBytes`.
int ReadJournalFile(StepContext &ctx, const std::string &path, uint64_t maxBytes, std::string &text);

// Writes `text` to `temp`, flushes it, and renames it to `name`, which must
// not exist; then the directory is flushed.
int WriteJournalFile(StepContext &ctx, const char *temp, const char *name, const std::string &text);

// The same for a journal that exists: the new one is durable beside it
// before the old one goes, so that the one or the other is always there.
int ReplaceJournalFile(StepContext &ctx, const char *temp, const char *name, const std::string &text);
