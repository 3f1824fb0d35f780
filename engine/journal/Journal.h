// The journal of a step: what the step will do, written whole and flushed
// before it changes anything, so that a step cut short can be rolled back (or,
// once committed, finished) by the next engine call. Text, one line each:
//
//   VTJ4
//   key <id> / folder <identity> / id <random>   what binds it (JournalText.h)
//   step <SHA-256 of the patch file, hex>
//   backupdir <path>                    where backup lines go (default "backup")
//   dir <path>                          a directory the step makes
//   add <newSize> <newHash> <path>
//   replace <newSize> <newHash> <oldSize> <oldHash> <path>
//   delete <oldSize> <oldHash> <path>
//   from <path>                         right after a replace or delete line:
//                                       the name the file has before the step,
//                                       the line's path in other letter case
//   backup <oldSize> <oldHash> <path>   <backupdir>/<path> gets the old version
//   keep <path>                         in a run: the old version of a
//                                       replace or delete line above is kept
//                                       as NAME.vtrun~ after the commit
//   rmdir <path>                        a directory the step's deletes empty
//                                       and its new state has nothing in:
//                                       removed after the commit when it
//                                       holds nothing (innermost first)
//   end <HMAC-SHA-256 of every byte before this line under the machine's
//        journal key (JournalKey.h), hex>
//
// Paths are relative to the directory and obey the rules of a patch's paths.
// An old version is told by its size and the first 16 bytes of its SHA-256
// (the patch's old hash; the rest is 0): nothing is put back in place from
// a NAME.vtold~ or NAME.vtbak~ unless it is that version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JournalText.h"
#include "Sha256.h"

enum class JournalKind { MakeDir, Add, Replace, Delete, Backup, RemoveDir };

struct JournalLine {
    JournalKind kind;
    std::string path;
    uint64_t newSize = 0;  // add and replace: the version the step writes
    Digest newHash{};
    uint64_t oldSize = 0;  // replace, delete and backup: the version before the step
    Digest oldHash{};
    bool keep = false;     // replace and delete in a run: see "keep"
    std::string from{};    // replace and delete: see "from"; empty when the same
};

struct Journal {
    JournalHead head;
    Digest step{};
    std::string backupDir = "backup";
    std::vector<JournalLine> lines;
};

// No journal of a step can need more: a patch index is at most 16 MiB, and
// every entry gives at most a file line, a backup line and its directories.
constexpr uint64_t kMaxJournalBytes = 32u << 20;

std::string FormatJournal(const Journal &journal, const Digest &key);

// The most FormatJournal writes, each size at its longest, so that a step
// knows its journal's size from what it plans, before any line is made: the
// head and end for `backupDir`, and each line with its keep line.
uint64_t JournalHeadBytesAtMost(const std::string &backupDir);
uint64_t JournalLineBytesAtMost(JournalKind kind, size_t pathSize, bool keep);

// Reads a journal strictly: any line out of place, a path that a patch could
// not name, a file named twice, a wrong checksum or anything after the end
// refuses it, and so does one not sealed under `key` (NamesAnotherKey tells
// one sealed under a key that is gone). Paths are compared
// folded (FoldName). Returns true on
// success; otherwise `why` says what is wrong.
bool ParseJournal(const std::string &text, const Digest &key, Journal &journal, std::string &why);
