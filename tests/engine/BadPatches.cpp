/*
 * Makes patch files that are each wrong in a chosen way, paired with the result expected for them.
 * The field cases copy one good two-file patch, overwrite bytes at a known offset and call
 * Resigned, so that the checksum matches again and the changed field is what gets judged. The path
 * cases build a new patch around a bad name, and the last case assembles a delta by hand.
 */
#include "BadPatches.h"

#include <cstring>

#include "Delta.h"
#include "HandDelta.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace {

PatchEntry Add(const std::string &path, const std::string &content)
{
    PatchEntry e;
    e.op = kOpAdd;
    e.encoding = kEncFull;
    e.path = path;
    e.newSize = content.size();
    e.newHash = Sha256Of(content.data(), content.size());
    return e;
}

std::vector<uint8_t> Patch(const std::vector<std::pair<std::string, std::string>> &files)
{
    std::vector<PatchEntry> entries;
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto &[path, content] : files) {
        entries.push_back(Add(path, content));
        payloads.push_back(BuildFull(reinterpret_cast<const uint8_t *>(content.data()), content.size()));
    }
    return WritePatch(entries, payloads);
}

// Writes a new checksum, so that only the change under test is wrong.
std::vector<uint8_t> Resigned(std::vector<uint8_t> p)
{
    Digest d = Sha256Of(p.data(), p.size() - kTrailerSize);
    memcpy(p.data() + p.size() - kTrailerSize, d.data(), d.size());
    return p;
}

void PutLe(std::vector<uint8_t> &p, size_t at, uint64_t v, int bytes)
{
    // Lowest byte first: the value 3 in 4 bytes becomes 3, 0, 0, 0. It overwrites in place, so the
    // range must lie inside p.
    for (int i = 0; i < bytes; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<BadPatch> MakeBadPatches()
{
    std::vector<BadPatch> bad;
    const std::vector<uint8_t> good = Patch({{"vido32.exe", "program"}, {"help/vido.hlp", "help text"}});
    const size_t firstEntry = kHeaderSize;

    bad.push_back({"empty", {}, kPatchNotAPatch});
    // Eight bytes stop just short of the version, which a later case edits at offset 8. Flags
    // follow at 10, the entry count at 12 and the index length at 16.
    bad.push_back({"magic-only", std::vector<uint8_t>(good.begin(), good.begin() + 8), kPatchTruncated});
    bad.push_back({"truncated-header", std::vector<uint8_t>(good.begin(), good.begin() + 20), kPatchTruncated});
    bad.push_back({"truncated-body", std::vector<uint8_t>(good.begin(), good.end() - 40), kPatchTruncated});
    bad.push_back({"truncated-trailer", std::vector<uint8_t>(good.begin(), good.end() - 1), kPatchTruncated});
    {
        auto p = good;
        p.push_back(0);
        bad.push_back({"trailing-garbage", p, kPatchCorrupt});
    }
    {
        auto p = good;
        // The checksum is left stale here, so the expected result requires the magic to be judged
        // first.
        p[0] = 'X';
        bad.push_back({"wrong-magic", p, kPatchNotAPatch});
    }
    {
        auto p = good;
        // Not signed again: the stale checksum is what gives the flip away.
        p[p.size() / 2] ^= 0x40;
        bad.push_back({"flipped-byte", p, kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 8, kPatchVersion + 1, 2);
        bad.push_back({"future-version", Resigned(p), kPatchBadVersion});
    }
    {
        auto p = good;
        PutLe(p, 10, 1, 2);
        bad.push_back({"unknown-flags", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 12, 0x7fffffff, 4);
        bad.push_back({"huge-entry-count", Resigned(p), kPatchTooLarge});
    }
    {
        auto p = good;
        // A count of 3 is modest, unlike the one above, but the index holds just two entries.
        PutLe(p, 12, 3, 4);
        bad.push_back({"entry-count-beyond-index", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 16, 0xffffffffffull, 8);
        bad.push_back({"huge-index", Resigned(p), kPatchTooLarge});
    }
    {
        // The first entry's payload offset points past the end.
        auto p = good;
        size_t pathLen = p[firstEntry + 2] | (p[firstEntry + 3] << 8);
        // An entry has 4 bytes, the path, then two pairs of an 8-byte size and a 32-byte hash. For
        // the 10 characters of vido32.exe the payload offset is thus 4 + 10 + 80 = 94 bytes from
        // the entry's start, and the payload length follows 8 bytes on.
        size_t offsetAt = firstEntry + 4 + pathLen + 8 + 32 + 8 + 32;
        PutLe(p, offsetAt, p.size() + 100, 8);
        bad.push_back({"payload-outside", Resigned(p), kPatchTruncated});
        PutLe(p, offsetAt + 8, 0xffffffffffffull, 8);
        bad.push_back({"payload-length-overflow", Resigned(p), kPatchTruncated});
    }
    {
        auto p = good;
        p[firstEntry] = 9;
        bad.push_back({"unknown-operation", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        size_t pathLen = p[firstEntry + 2] | (p[firstEntry + 3] << 8);
        PutLe(p, firstEntry + 4 + pathLen + 8 + 32, 1ull << 50, 8);
        bad.push_back({"oversized-file", Resigned(p), kPatchTooLarge});
    }
    {
        // A full payload that decodes to more than the entry says.
        auto p = good;
        size_t pathLen = p[firstEntry + 2] | (p[firstEntry + 3] << 8);
        // The payload decodes to the 7 letters of "program" while the entry now promises 3.
        PutLe(p, firstEntry + 4 + pathLen + 8 + 32, 3, 8);
        bad.push_back({"size-shorter-than-payload", Resigned(p), -1});
    }
    {
        // A compressed stream that asks for a dictionary beyond the
        // applier's bound (the property byte 22 means 8 MiB).
        auto p = good;
        size_t pathLen = p[firstEntry + 2] | (p[firstEntry + 3] << 8);
        size_t offsetAt = firstEntry + 4 + pathLen + 8 + 32 + 8 + 32;
        uint64_t payload = 0;
        // Reads the little-endian offset from its highest byte down. It counts from the start of
        // the patch, so it indexes p directly.
        for (int i = 7; i >= 0; --i)
            payload = (payload << 8) | p[offsetAt + i];
        p[payload] = 22;
        bad.push_back({"dictionary-too-large", Resigned(p), -1});
    }

    const char *unsafe[] = {"/etc/passwd", "../outside.dll", "lib/../../x", "C:/windows/x.dll", "c:x",
                            "CON",         "con.txt",        "lib/NUL.dat", "aux",             "COM1.log",
                            "LPT9",        "vido32.exe:evil", "lib\\x.dll", "a//b",            "trail.",
                            "space ",      "./x",            "x/.",         "bad\x01name",     "q?.txt",
                            ".vtpatch.journal", "x.vtnew~"};
    // The number is the count of cases so far, so these names start at unsafe-path-19 and shift
    // when a case is added above.
    for (const char *path : unsafe)
        bad.push_back({std::string("unsafe-path-") + std::to_string(bad.size()), Patch({{path, "x"}}),
                       kPatchUnsafePath});
    bad.push_back({"long-path", Patch({{std::string(1100, 'a'), "x"}}), kPatchUnsafePath});
    bad.push_back({"duplicate-path", Patch({{"Lib/A.dll", "1"}, {"lib/a.DLL", "2"}}), kPatchDuplicatePath});

    // The bytes c2 b9 are a superscript one, c0 af is an overlong spelling of a slash, ed a0 80
    // encodes the surrogate D800, and ff occurs nowhere in UTF-8.
    const std::pair<const char *, std::string> named[] = {
        {"engine-name-in-capitals", "lib/x.VTNEW~"},
        {"superscript-port", "COM\xc2\xb9.txt"},
        {"long-component", "lib/" + std::string(249, 'n')},
        {"short-name-alias", "LONGFI~1.BIN"},
        {"overlong-utf8-slash", "lib\xc0\xaf..\xc0\xafx.dll"},
        {"utf8-surrogate", "x\xed\xa0\x80.dll"},
        {"not-utf8", "x\xff.dll"},
    };
    for (const auto &[name, path] : named)
        bad.push_back({std::string("unsafe-path-") + name, Patch({{path, "x"}}), kPatchUnsafePath});
    // The first entry makes lib a file, and the second needs the same name, ignoring case, as a
    // folder.
    bad.push_back({"file-in-the-way", Patch({{"lib", "1"}, {"LIB/x.dll", "2"}}), kPatchDuplicatePath});
    {
        // A million commands that make nothing before one that makes the
        // file: a few hundred bytes that keep an applier busy for long.
        PatchEntry e;
        e.op = kOpReplace;
        e.encoding = kEncDelta;
        e.path = "vido32.exe";
        e.oldSize = 100;
        e.newSize = 10;
        // 3 MiB of zeros at three bytes a command make 1,048,576 commands. The one added after
        // them supplies all 10 bytes of newSize.
        std::vector<uint8_t> commands(3u << 20, 0);
        PutCommand(commands, {0, 0, 10});
        bad.push_back({"zero-output-command", WritePatch({e}, {AssembleDelta(commands, ZeroDifferences(10), {})}), -1});
    }
    return bad;
}
