/*
 * Turns a list of files into the exact text that is signed, and turns such text back into a list.
 * SealBody sorts and checks a list and writes its lines, and SealText puts the signature line
 * after them. ParseSeal goes the other way: it cuts the text into lines, fills the list from them,
 * then has SealBody write that list again and compares the two. ValidList holds the rules both
 * directions share. Whether the signature is right is left to the caller.
 */
#include "SealFormat.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "TextNumbers.h"
#include "patch_result.h"

const char kSealFileName[] = "release.sig";

namespace {

const char kVersionLine[] = "vantrell release seal 1";

// Folds ASCII letters by hand, so the result does not depend on the locale.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits "word rest" at its one space; the words hold no space themselves.
std::vector<std::string> Words(const std::string &line)
{
    // Cuts at every space, so a doubled space gives an empty word: "files  3" becomes three words,
    // and the word counts tested in ParseSeal refuse it.
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            return words;
        start = space + 1;
    }
}

bool ValidList(const SealList &list)
{
    if (!IsSealName(list.release) || list.files.empty() || list.files.size() > kSealMaxFiles)
        return false;
    std::set<std::string> folded;
    for (size_t i = 0; i < list.files.size(); ++i) {
        const SealEntry &e = list.files[i];
        // Names are compared without case here, so "Setup.exe" and "setup.exe" cannot both be
        // listed; on Windows they would normally be one file.
        if (!IsSealName(e.name) || e.size > kSealMaxFileSize || !folded.insert(Lower(e.name)).second)
            return false;
        // SealBody sorts before it asks, but ParseSeal passes the order of the text, so this is
        // where an unsorted seal is refused.
        if (i > 0 && !(list.files[i - 1].name < e.name))
            return false;
    }
    return true;
}

}  // namespace

bool IsSealName(const std::string &name)
{
    // Refusing a leading dot also rules out "." and "..". With no slash, backslash or colon
    // allowed below, a name cannot lead out of its folder, and with no space it stays one word of
    // its line.
    if (name.empty() || name.size() > kSealMaxName || name[0] == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

int SealBody(SealList list, std::string &body)
{
    // Both bounds are tested before ValidList, which would report the same excess as
    // kPatchSealDamaged.
    if (list.files.size() > kSealMaxFiles)
        return kPatchTooLarge;
    for (const SealEntry &e : list.files)
        if (e.size > kSealMaxFileSize)
            return kPatchTooLarge;
    // `list` is a copy, so the caller's order is left as it was.
    std::sort(list.files.begin(), list.files.end(),
              [](const SealEntry &a, const SealEntry &b) { return a.name < b.name; });
    if (!ValidList(list))
        return kPatchSealDamaged;
    body = std::string(kVersionLine) + "\nrelease " + list.release + "\nfiles " + std::to_string(list.files.size()) +
           "\n";
    for (const SealEntry &e : list.files)
        body += "file " + e.name + " " + std::to_string(e.size) + " " + Hex(e.sha256) + "\n";
    return kPatchOk;
}

std::string SealText(const std::string &body, const SealSignature &signature)
{
    return body + "signature " + Hex(signature) + "\n";
}

int ParseSeal(const uint8_t *data, size_t size, ParsedSeal &out)
{
    out = ParsedSeal();
    // The empty case must go before text.back() below, which needs at least one character.
    if (data == nullptr || size == 0 || size > kSealMaxBytes)
        return kPatchSealDamaged;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // With a line feed at the end, each find in the line loop succeeds and `start` always moves
    // on.
    if (text.back() != '\n')
        return kPatchSealDamaged;
    // Lines end with a line feed alone; no byte outside printable ASCII.
    for (char c : text)
        if (c != '\n' && (c < 0x20 || c > 0x7E))
            return kPatchSealDamaged;
    std::vector<std::string> lines;
    std::vector<size_t> starts;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        starts.push_back(start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Version, release, count, the files, the signature.
    if (lines.size() < 5 || lines[0] != kVersionLine)
        return kPatchSealDamaged;
    std::vector<std::string> w = Words(lines[1]);
    if (w.size() != 2 || w[0] != "release")
        return kPatchSealDamaged;
    out.list.release = w[1];
    w = Words(lines[2]);
    uint64_t count = 0;
    // Three lines stand before the files and one after: two files need exactly six lines. This
    // keeps lines[3 + i] in range and leaves the last line for the signature.
    if (w.size() != 2 || w[0] != "files" || !ParseDecimal(w[1], kSealMaxFiles, count) || count == 0 ||
        lines.size() != 4 + count)
        return kPatchSealDamaged;
    for (size_t i = 0; i < count; ++i) {
        w = Words(lines[3 + i]);
        SealEntry e;
        if (w.size() != 4 || w[0] != "file" || !ParseDecimal(w[2], kSealMaxFileSize, e.size) ||
            !ParseHex(w[3], e.sha256))
            return kPatchSealDamaged;
        e.name = w[1];
        out.list.files.push_back(std::move(e));
    }
    w = Words(lines.back());
    if (w.size() != 2 || w[0] != "signature" || !ParseHex(w[1], out.signature))
        return kPatchSealDamaged;
    if (!ValidList(out.list))
        return kPatchSealDamaged;
    // The signed bytes end where the signature line starts, so they include the line feed before
    // it, just as SealBody writes them.
    out.body = text.substr(0, starts.back());
    // Written again, the list is the very same text: one form per list.
    std::string again;
    // This does not depend on how lenient ParseDecimal and ParseHex are: a number or digest
    // spelled otherwise than SealBody spells it is refused here.
    if (SealBody(out.list, again) != kPatchOk || again != out.body)
        return kPatchSealDamaged;
    return kPatchOk;
}

const SealEntry *FindSealed(const SealList &list, const std::string &name)
{
    // The pointer returned points into `list` and holds only while its files are not changed.
    for (const SealEntry &e : list.files)
        if (e.name == name)
            return &e;
    return nullptr;
}
