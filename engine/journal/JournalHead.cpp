/*
 * Builds and reads the three lines that tie a journal to its key, folder and moment of writing,
 * and picks out the seal on its last line. Reading is strict about order, length and lowercase
 * hex. The key id and the seal can also be taken from a text that was never verified, which lets a
 * caller explain a refusal.
 */
#include <cstring>

#include "JournalKey.h"
#include "JournalText.h"

namespace {

bool HexOf(const std::string &text, size_t size)
{
    if (text.size() != size)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A folder's identity: hex digits and dashes, as the trees make it.
bool IdentityText(const std::string &text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    return true;
}

bool Field(const std::string &text, size_t &at, const char *word, std::string &value)
{
    const size_t n = std::strlen(word);
    size_t nl = text.find('\n', at);
    // The length test keeps text[at + n] inside this line. For "key ab\n" at 0, n is 3 and nl is
    // 6, so the value is the 2 characters from 4; an empty value passes here and is left to the
    // caller's check.
    if (nl == std::string::npos || text.compare(at, n, word) != 0 || nl < at + n + 1 || text[at + n] != ' ')
        return false;
    value = text.substr(at + n + 1, nl - at - n - 1);
    at = nl + 1;
    return true;
}

}  // namespace

bool NewJournalHead(const Digest &key, const std::string &folder, JournalHead &head)
{
    Digest random{};
    if (!RandomBytes(random.data(), 16))
        return false;
    head.keyId = KeyId(key);
    head.folder = folder;
    // Only the first 16 bytes are random, and they give exactly these 32 digits.
    head.id = Hex(random).substr(0, 32);
    return true;
}

std::string FormatJournalHead(const JournalHead &head)
{
    return "key " + head.keyId + "\nfolder " + head.folder + "\nid " + head.id + "\n";
}

bool ParseJournalHead(const std::string &text, size_t &at, JournalHead &head, std::string &why)
{
    if (!Field(text, at, "key", head.keyId) || !HexOf(head.keyId, 16) || !Field(text, at, "folder", head.folder) ||
        !IdentityText(head.folder) || !Field(text, at, "id", head.id) || !HexOf(head.id, 32)) {
        why = "no key, folder and id lines";
        return false;
    }
    return true;
}

std::string NamedKeyId(const std::string &text)
{
    size_t at = kJournalMagicBytes;
    std::string keyId;
    if (text.size() <= at || !Field(text, at, "key", keyId) || !HexOf(keyId, 16))
        return std::string();
    return keyId;
}

bool NamesAnotherKey(const std::string &text, const Digest &key)
{
    const std::string named = NamedKeyId(text);
    return !named.empty() && named != KeyId(key);
}

bool SealOf(const std::string &text, Digest &seal)
{
    if (text.size() < 4 + 64 + 1 || text.back() != '\n')
        return false;
    // Where the 64 hex digits start; "end " must stand just before them, at the start of a line.
    size_t end = text.size() - 1 - 64;
    return text.compare(end - 4, 4, "end ") == 0 && (end == 4 || text[end - 5] == '\n') &&
           ParseHex(text.substr(end, 64), seal);
}
