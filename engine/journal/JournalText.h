// What the engine's journals share: sizes and hashes in text, the closing
// checksum line, the reason given for a path no journal may name.
#pragma once

#include <cstdint>
#include <string>

#include "Sha256.h"

// The largest size a journal's line may name.
constexpr uint64_t kMaxVersionSize = 1ull << 40;
// "<size> <hash> " at the front of `rest`, which keeps what follows.
bool ParseVersion(std::string &rest, uint64_t &size, Digest &hash);
std::string BadPathReason(const std::string &path);

// Appends "end <HMAC-SHA-256 of everything before, under `key`>": only an
// engine that holds the key can write a journal that reads back.
std::string SealJournal(std::string text, const Digest &key);
// Checks that a journal starts with `magic` and its closing line; `endLine`
// is where its '\n' before "end" stands.
bool CheckJournalFrame(const std::string &text, const std::string &magic, const Digest &key, size_t &endLine,
                       std::string &why);

// What ties a journal to the key that sealed it, to the folder it is for,
// and to the one moment it was written: the lines right after its magic,
//   key <KeyId of the key>
//   folder <the folder's FileTree::Identity>
//   id <32 random hex digits, new for each step and each run>
struct JournalHead {
    std::string keyId;
    std::string folder;
    std::string id;
};

// A head for a journal of `folder` under `key`, with a fresh id; false when
// the system gives no random bytes.
bool NewJournalHead(const Digest &key, const std::string &folder, JournalHead &head);
std::string FormatJournalHead(const JournalHead &head);
// Reads the head at `at`, moving `at` past it; nothing is believed of it
// before the journal's end is checked.
bool ParseJournalHead(const std::string &text, size_t &at, JournalHead &head, std::string &why);
// Every journal's magic ("VTJ4\n", "VTR3\n") has this many bytes; its head
// follows.
constexpr size_t kJournalMagicBytes = 5;
// The key a journal's head names, "" when it names none; nothing is believed
// of it but for telling why a journal is refused.
std::string NamedKeyId(const std::string &text);
// Whether a journal names another key than `key`: one sealed under a key
// that is gone, not damaged.
bool NamesAnotherKey(const std::string &text, const Digest &key);
// The HMAC on a journal's end line, which names that very text.
bool SealOf(const std::string &text, Digest &seal);
