// Reading and writing the engine's journals in the directory: each exists
// whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CurrentJournals.h"
#include "JournalText.h"
#include "TreeContext.h"

// The machine's journal key, or the failure recorded (kPatchKeyUnsafe...).
int JournalKeyOf(TreeContext &ctx, Digest &key);

// Reads a whole journal file, refusing (kPatchBadJournal) anything but a
// plain file of at most `maxBytes`.
int ReadJournalFile(TreeContext &ctx, const std::string &path, uint64_t maxBytes, std::string &text);

// Called once the new journal is durable at its temporary name and before
// it is put in place: where the engine records it as the current one.
using JournalNamed = std::function<int()>;

// Writes `text` to `temp`, flushes it, calls `named`, and renames it to
// `name`, which must not exist; then the directory is flushed.
int WriteJournalFile(TreeContext &ctx, const char *temp, const char *name, const std::string &text,
                     const JournalNamed &named);

// The same for a journal that exists: the new one is durable beside it
// before the old one goes, so that the one or the other is always there.
int ReplaceJournalFile(TreeContext &ctx, const char *temp, const char *name, const std::string &text,
                       const JournalNamed &named);

// Why a journal that does not read back under `key` is refused: 61 when it
// was sealed under a key that is gone, 47 otherwise.
int RefuseJournal(TreeContext &ctx, const std::string &name, const std::string &text, const Digest &key,
                  const std::string &why);
// 59 unless a journal that read back is for this folder and is the one
// `current` names.
int CheckCurrent(TreeContext &ctx, const std::string &name, const JournalHead &head, const std::string &text,
                 const CurrentJournal &current);

// A journal (a step's or a run's) read whole, parsed under the machine's key
// by `parse`, refused as RefuseJournal says where it does not read back, and
// checked as CheckCurrent checks it.
template <class J>
int LoadJournalFile(TreeContext &ctx, const std::string &name, uint64_t maxBytes, const CurrentJournal &current,
                    bool (*parse)(const std::string &, const Digest &, J &, std::string &), J &journal)
{
    std::string text, why;
    Digest key;
    if (int r = ReadJournalFile(ctx, name, maxBytes, text))
        return r;
    if (int r = JournalKeyOf(ctx, key))
        return r;
    if (!parse(text, key, journal, why))
        return RefuseJournal(ctx, name, text, key, why);
    return CheckCurrent(ctx, name, journal.head, text, current);
}
