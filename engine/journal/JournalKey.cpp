/*
 * Keeps the machine's journal key in memory after the first load and computes the HMACs made with
 * it. The cached key, its place and the loaded flag change together under one mutex; the test
 * folder has a second, always taken after the first when both are held.
 */
#include "JournalKey.h"

#include <cstring>
#include <mutex>

#include "patch_result.h"

namespace {

std::mutex s_keyMutex;
bool s_loaded = false;
Digest s_key{};
std::string s_where;
// Its own lock: read while the key's is held.
std::mutex s_testMutex;
std::string s_testFolder;

}  // namespace

void UseKeyFolderForTests(const std::string &folder)
{
    std::lock_guard<std::mutex> lock(s_keyMutex);
    std::lock_guard<std::mutex> test(s_testMutex);
    s_testFolder = folder;
    // Drops the cached key, so that the next call loads one from the new folder.
    s_loaded = false;
}

std::string KeyFolderForTests()
{
    std::lock_guard<std::mutex> lock(s_testMutex);
    return s_testFolder;
}

int MachineJournalKey(Digest &key, std::string *where)
{
    std::lock_guard<std::mutex> lock(s_keyMutex);
    if (!s_loaded) {
        Digest loaded{};
        std::string at;
        // Nothing is cached on failure, so a later call tries again.
        if (int r = LoadOrMakeKey(loaded, at))
            return r;
        s_key = loaded;
        s_where = at;
        s_loaded = true;
    }
    key = s_key;
    if (where)
        *where = s_where;
    return kPatchOk;
}

std::string KeyId(const Digest &key)
{
    static const char kPurpose[] = "the name of the journal key";
    // A one-way value of the key, cut to 8 bytes (16 hex digits), so it can stand openly in a
    // journal.
    return Hex(HmacSha256(key, kPurpose, sizeof kPurpose - 1)).substr(0, 16);
}

Digest HmacSha256(const Digest &key, const void *data, size_t size)
{
    // RFC 2104 with a 64-byte block; the key is shorter, so zero-padded.
    uint8_t pad[64];
    Sha256 inner, outer;
    std::memset(pad, 0x36, sizeof pad);
    for (size_t i = 0; i < key.size(); ++i)
        pad[i] ^= key[i];
    inner.Update(pad, sizeof pad);
    inner.Update(data, size);
    Digest in = inner.Final();
    std::memset(pad, 0x5c, sizeof pad);
    for (size_t i = 0; i < key.size(); ++i)
        pad[i] ^= key[i];
    outer.Update(pad, sizeof pad);
    outer.Update(in.data(), in.size());
    return outer.Final();
}
