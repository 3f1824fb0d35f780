// What the engine's journals share: sizes and hashes in text, the closing
// checksum line, the reason given for a path no journal may name.
#pragma once

#include <cstdint>
#include <string>

#include "Sha256.h"

bool FromHex(const std::string &hex, Digest &digest);
// A decimal size without leading zeros, at most 2^40.
bool ParseSize(const std::string &text, uint64_t &value);
// "<size> <hash> " at the front of `rest`, which keeps what follows.
bool ParseVersion(std::string &rest, uint64_t &size, Digest &hash);
std::string BadPathReason(const std::string &path);

// Appends "end <HMAC-SHA-256 of everything before, under `key`>": only an
// engine that holds the key can write a journal that reads back.
std::string SealJournal(std::string text, const Digest &key);
// Checks the closing line of a journal that starts with a magic of
// `magicSize` bytes; `endLine` is where its '\n' before "end" stands.
bool CheckJournalEnd(const std::string &text, size_t magicSize, const Digest &key, size_t &endLine, std::string &why);
