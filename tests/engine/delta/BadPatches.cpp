#include "BadPatches.h"

#include <array>
#include <cstring>
#include <functional>

#include "BadCodePatches.h"
#include "BlockCodec.h"
#include "Delta.h"
#include "HandDelta.h"
#include "LittleEndian.h"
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

// vido32.exe, of 100 bytes, replaced by a delta that makes `newSize`.
PatchEntry DeltaReplace(uint64_t newSize)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = kEncDelta;
    e.path = "vido32.exe";
    e.oldSize = 100;
    e.newSize = newSize;
    return e;
}

// Stored blocks and a stored index, so that fields sit where the format
// says and can be changed one at a time.
std::vector<uint8_t> Patch(const std::vector<std::pair<std::string, std::string>> &files, int codec = kCodecStored)
{
    std::vector<PatchEntry> entries;
    std::vector<EntryParts> parts;
    for (const auto &[path, content] : files) {
        entries.push_back(Add(path, content));
        parts.push_back(BuildFull(reinterpret_cast<const uint8_t *>(content.data()), content.size()));
    }
    WriteOptions options;
    options.codec = codec;
    options.indexCodec = kCodecStored;
    return WritePatch(entries, parts, options);
}

// Where the stored index starts, its first block record and its first entry.
constexpr size_t kIndexAt = kHeaderSize + 5;
constexpr size_t kFirstBlock = kIndexAt + 16;
size_t FirstEntry(const std::vector<uint8_t> &p)
{
    size_t blocks = 0;
    for (int s = 0; s < kStreamCount; ++s)
        blocks += p[kIndexAt + 4 * s] | (p[kIndexAt + 4 * s + 1] << 8);
    return kFirstBlock + 9 * blocks;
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
    for (int i = 0; i < bytes; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append(std::vector<uint8_t> &p, uint64_t v, int bytes)
{
    p.resize(p.size() + bytes);
    PutLe(p, p.size() - bytes, v, bytes);
}

// A patch put together field by field, for block tables no writer makes:
// one add of `size` bytes ("f") over the whole-file stream's `blocks`, each
// (codec, decoded, stored), with `payload` behind them; the index in zstd.
std::vector<uint8_t> RawPatch(const std::vector<std::array<uint32_t, 3>> &blocks, uint64_t size,
                              const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> index;
    for (int s = 0; s < kStreamCount; ++s)
        Append(index, s == kStreamWhole ? blocks.size() : 0, 4);
    for (const auto &b : blocks) {
        Append(index, b[0], 1);
        Append(index, b[1], 4);
        Append(index, b[2], 4);
    }
    Append(index, kOpAdd, 1);
    Append(index, kEncFull, 1);
    Append(index, 1, 2);
    index.push_back('f');
    PutVarint(index, size);
    index.resize(index.size() + 32);
    uint8_t codec;
    std::vector<uint8_t> packed = EncodeBlock(index.data(), index.size(), codec, kCodecZstd);
    std::vector<uint8_t> p(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    Append(p, kPatchVersion, 2);
    Append(p, 0, 2);
    Append(p, 1, 4);
    Append(p, 5 + packed.size(), 8);
    Append(p, payload.size(), 8);
    Append(p, codec, 1);
    Append(p, index.size(), 4);
    p.insert(p.end(), packed.begin(), packed.end());
    p.insert(p.end(), payload.begin(), payload.end());
    p.resize(p.size() + kTrailerSize);
    return Resigned(p);
}

// `p` (with a stored index) with `remove` bytes of its index from `at` (in
// the file) replaced by `insert`: a field made longer or shorter.
std::vector<uint8_t> Spliced(const std::vector<uint8_t> &p, size_t at, size_t remove, const std::vector<uint8_t> &insert)
{
    std::vector<uint8_t> out(p.begin(), p.begin() + static_cast<long>(at));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), p.begin() + static_cast<long>(at + remove), p.end());
    const size_t grown = insert.size() - remove;  // modulo 2^64 when it shrinks
    uint64_t indexSize = 0;
    for (int i = 7; i >= 0; --i)
        indexSize = (indexSize << 8) | out[16 + i];
    PutLe(out, 16, indexSize + grown, 8);
    PutLe(out, kHeaderSize + 1, indexSize - 5 + grown, 4);
    return Resigned(out);
}

std::vector<uint8_t> Varint(uint64_t v)
{
    std::vector<uint8_t> out;
    PutVarint(out, v);
    return out;
}

// One zstd frame that holds `data` as it is, in a raw block: larger than
// `data` (up to 2 MiB), as no compressor would write it.
std::vector<uint8_t> UncompressedFrame(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f;
    Append(f, 0xFD2FB528u, 4);
    // One segment, its size in one byte, or in two less 256.
    if (data.size() < 256) {
        Append(f, 0x20, 1);
        Append(f, data.size(), 1);
    } else {
        Append(f, 0x60, 1);
        Append(f, data.size() - 256, 2);
    }
    Append(f, 1 | (data.size() << 3), 3);  // the last block, raw
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// `p` (with a stored index) with its index, and `extra` zero bytes after it,
// stored as `pack` makes it.
std::vector<uint8_t> Recoded(const std::vector<uint8_t> &p, size_t extra,
                             const std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> &pack)
{
    const size_t size = p[kHeaderSize + 1] | (p[kHeaderSize + 2] << 8) | (p[kHeaderSize + 3] << 16);
    std::vector<uint8_t> raw(p.begin() + kIndexAt, p.begin() + kIndexAt + size);
    raw.resize(raw.size() + extra);
    std::vector<uint8_t> packed = pack(raw);
    std::vector<uint8_t> out(p.begin(), p.begin() + kHeaderSize);
    PutLe(out, 16, 5 + packed.size(), 8);
    Append(out, kCodecZstd, 1);
    Append(out, raw.size(), 4);
    out.insert(out.end(), packed.begin(), packed.end());
    out.insert(out.end(), p.begin() + kIndexAt + size, p.end());
    return Resigned(out);
}

// Adds of empty files, the index in LZMA2 (zstd's strongest level takes
// long over so many repeats).
std::vector<uint8_t> EmptyAdds(const std::vector<std::string> &paths)
{
    std::vector<PatchEntry> entries;
    for (const std::string &path : paths)
        entries.push_back(Add(path, ""));
    WriteOptions options;
    options.indexCodec = kCodecLzma2;
    return WritePatch(entries, std::vector<EntryParts>(entries.size()), options);
}

// A name of exactly `width` bytes, its own for each `i`.
std::string Numbered(size_t i, size_t width)
{
    std::string n = std::to_string(i);
    return n + std::string(width - n.size(), 'n');
}

}  // namespace

std::vector<PathBound> MakePathBounds()
{
    std::vector<PathBound> bounds;
    // The paths made for the bound and for one more.
    auto paths = [&](const char *name, size_t atBound, const std::function<std::vector<std::string>(size_t)> &make) {
        bounds.push_back({name, make(atBound), make(atBound + 1)});
    };
    paths("path-too-deep", kMaxPathComponents, [](size_t n) {
        std::string p = "f";
        for (size_t i = 1; i < n; ++i)
            p = "d/" + p;
        return std::vector<std::string>{p};
    });
    // Paths of 1024 bytes under four shared folders, and one of the bytes
    // left (at most 248).
    paths("path-text-beyond-the-bound", kMaxPathText, [](size_t bytes) {
        const std::string folders = std::string(199, 'a') + "/" + std::string(199, 'b') + "/" +
                                    std::string(199, 'c') + "/" + std::string(199, 'd') + "/";
        std::vector<std::string> list;
        for (size_t i = 0; i < bytes / 1024; ++i)
            list.push_back(folders + Numbered(i, 1024 - folders.size()));
        if (bytes % 1024)
            list.push_back(std::string(bytes % 1024, 'x'));
        return list;
    });
    paths("too-many-folders", kMaxFolders, [](size_t n) {
        std::vector<std::string> list;
        for (size_t i = 0; i < n; ++i)
            list.push_back(std::to_string(i) + "/f");
        return list;
    });
    // Folders with names of 128 bytes, a file in each, and one folder with
    // a name of the bytes left (at most 127).
    paths("folder-text-beyond-the-bound", kMaxFolderText, [](size_t bytes) {
        std::vector<std::string> list;
        for (size_t i = 0; i < bytes / 128; ++i)
            list.push_back(Numbered(i, 128) + "/f");
        if (bytes % 128)
            list.push_back(std::string(bytes % 128, 'x') + "/f");
        return list;
    });
    return bounds;
}

std::vector<BoundPair> MakeBoundPairs()
{
    std::vector<BoundPair> pairs;
    for (const PathBound &b : MakePathBounds())
        pairs.push_back({b.name, EmptyAdds(b.atBound), EmptyAdds(b.pastBound), kPatchTooLarge});
    {
        auto files = [](size_t n) {
            std::vector<std::string> list;
            for (size_t i = 0; i < n; ++i)
                list.push_back(std::to_string(i));
            return EmptyAdds(list);
        };
        pairs.push_back({"too-many-entries", files(kMaxEntries), files(kMaxEntries + 1), kPatchTooLarge});
    }
    {
        // Blocks of the least size a block may have but the last, as many as
        // there may be. Their stored bytes are not decoded here: one each.
        auto blocks = [](size_t n, uint32_t least) {
            std::vector<std::array<uint32_t, 3>> table(n, {kCodecZstd, least, 1});
            return RawPatch(table, uint64_t{least} * n, std::vector<uint8_t>(n, 0));
        };
        pairs.push_back({"too-many-blocks", blocks(kMaxBlocks, kMinBlockBytes), blocks(kMaxBlocks + 1, kMinBlockBytes),
                         kPatchTooLarge});
        pairs.push_back({"block-smaller-than-the-least", blocks(2, kMinBlockBytes), blocks(2, kMinBlockBytes - 1),
                         kPatchTooLarge});
    }
    return pairs;
}

std::vector<BadPatch> MakeBadPatches()
{
    std::vector<BadPatch> bad;
    const std::vector<uint8_t> good = Patch({{"vido32.exe", "program"}, {"help/vido.hlp", "help text"}});

    bad.push_back({"empty", {}, kPatchNotAPatch});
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
        p[0] = 'X';
        bad.push_back({"wrong-magic", p, kPatchNotAPatch});
    }
    {
        auto p = good;
        p[p.size() / 2] ^= 0x40;
        bad.push_back({"flipped-byte", p, kPatchCorrupt});
    }
    // `good` with one field of `bytes` at `at` set to `value`, the checksum
    // made anew: only that field is wrong.
    auto field = [&](const char *name, size_t at, uint64_t value, int bytes, int result) {
        auto p = good;
        PutLe(p, at, value, bytes);
        bad.push_back({name, Resigned(p), result});
    };
    field("future-version", 8, kPatchVersion + 1, 2, kPatchBadVersion);
    field("version-2", 8, 2, 2, kPatchBadVersion);
    field("unknown-flags", 10, 1, 2, kPatchCorrupt);
    field("huge-entry-count", 12, 0x7fffffff, 4, kPatchTooLarge);
    field("entry-count-beyond-index", 12, 3, 4, kPatchCorrupt);
    field("huge-index", 16, 0xffffffffffull, 8, kPatchTooLarge);
    const size_t firstEntry = FirstEntry(good);
    const size_t pathLen = good[firstEntry + 2] | (good[firstEntry + 3] << 8);
    const size_t newSizeAt = firstEntry + 4 + pathLen;  // an added file has no old size or hash
    field("unknown-operation", firstEntry, 9, 1, kPatchCorrupt);
    bad.push_back({"oversized-file", Spliced(good, newSizeAt, 1, Varint(1ull << 50)), kPatchTooLarge});
    // The entries name fewer bytes than the streams hold.
    field("parts-shorter-than-streams", newSizeAt, 3, 1, kPatchCorrupt);
    {
        // Each field of a block record, beyond what it may say.
        const struct {
            const char *name;
            size_t at;  // within the record: codec 0, decoded size 1, stored size 5
            uint64_t value;
            int bytes;
            int result;
        } records[] = {
            {"block-unknown-codec", 0, 3, 1, kPatchCorrupt},
            {"block-beyond-the-bound", 1, kMaxBlockBytes + 1ull, 4, kPatchTooLarge},
            {"block-of-nothing", 1, 0, 4, kPatchCorrupt},
            {"block-stored-larger-than-decoded", 5, 17, 4, kPatchCorrupt},
            {"block-stored-beyond-the-payload", 5, 0xfffffff0ull, 4, kPatchCorrupt},
        };
        for (const auto &r : records)
            field(r.name, kFirstBlock + r.at, r.value, r.bytes, r.result);
    }
    field("huge-block-count", kIndexAt, 0x7fffffff, 4, kPatchCorrupt);
    field("index-beyond-the-bound", kHeaderSize + 1, kMaxIndexSize + 1, 4, kPatchTooLarge);
    field("index-shorter-than-it-says", kHeaderSize + 1, good[kHeaderSize + 1] + 1u, 1, kPatchCorrupt);
    field("index-unknown-codec", kHeaderSize, 7, 1, kPatchCorrupt);
    {
        // A compressed block that asks for a dictionary beyond what its size
        // needs (the property byte 22 means 8 MiB), and one that decodes to
        // one byte fewer than its record says.
        const std::string text(4000, 'a');
        for (int codec : {kCodecLzma2, kCodecZstd}) {
            auto p = Patch({{"vido32.exe", text}}, codec);
            size_t payload = p.size() - kTrailerSize;
            uint32_t stored = 0;
            for (int i = 3; i >= 0; --i)
                stored = (stored << 8) | p[kFirstBlock + 5 + i];
            payload -= stored;
            if (p[kFirstBlock] != codec)
                continue;
            if (codec == kCodecLzma2) {
                p[payload] = 22;
                bad.push_back({"dictionary-too-large", Resigned(p), -1});
                p = Patch({{"vido32.exe", text}}, codec);
            }
            PutLe(p, kFirstBlock + 1, text.size() - 1, 4);
            bad.push_back({codec == kCodecLzma2 ? "lzma2-block-longer-than-it-says" : "zstd-block-longer-than-it-says",
                           Resigned(p), -1});
        }
    }

    const char *unsafe[] = {"/etc/passwd", "../outside.dll", "lib/../../x", "C:/windows/x.dll", "c:x",
                            "CON",         "con.txt",        "lib/NUL.dat", "aux",             "COM1.log",
                            "LPT9",        "vido32.exe:evil", "lib\\x.dll", "a//b",            "trail.",
                            "space ",      "./x",            "x/.",         "bad\x01name",     "q?.txt",
                            ".vtpatch.journal", "x.vtnew~"};
    for (const char *path : unsafe)
        bad.push_back({std::string("unsafe-path-") + std::to_string(bad.size()), Patch({{path, "x"}}),
                       kPatchUnsafePath});
    bad.push_back({"long-path", Patch({{std::string(1100, 'a'), "x"}}), kPatchUnsafePath});
    {
        // A size spelled in more bytes than it needs, and a varint that runs
        // past 64 bits: each number has one spelling.
        const uint8_t size = good[newSizeAt];
        bad.push_back({"size-in-a-longer-varint", Spliced(good, newSizeAt, 1, {uint8_t(size | 0x80), 0}), kPatchCorrupt});
        std::vector<uint8_t> wide(9, 0xff);
        wide.push_back(2);
        bad.push_back({"size-beyond-64-bits", Spliced(good, newSizeAt, 1, wide), kPatchCorrupt});
    }
    // The version before this one is refused like any other.
    field("version-3", 8, 3, 2, kPatchBadVersion);
    bad.push_back({"duplicate-path", Patch({{"Lib/A.dll", "1"}, {"lib/a.DLL", "2"}}), kPatchDuplicatePath});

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
    bad.push_back({"file-in-the-way", Patch({{"lib", "1"}, {"LIB/x.dll", "2"}}), kPatchDuplicatePath});
    bad.push_back({"folder-in-two-cases", Patch({{"Lib/a.dll", "1"}, {"lib/b.dll", "2"}}), kPatchDuplicatePath});
    // Letters beyond ASCII fold as Windows folds them: one file, one folder.
    bad.push_back({"duplicate-path-letters-beyond-ascii",
                   Patch({{"maps/\xc3\x84rger.map", "1"}, {"maps/\xc3\xa4rger.map", "2"}}), kPatchDuplicatePath});
    bad.push_back({"folder-in-two-cases-beyond-ascii",
                   Patch({{"\xd0\x81\xd0\xb6/a", "1"}, {"\xd1\x91\xd0\x96/b", "2"}}), kPatchDuplicatePath});
    // An index that decodes to more than its counts could fill, and one
    // stored in more bytes than it decodes to.
    auto zstd = [](const std::vector<uint8_t> &raw) {
        uint8_t codec;
        return EncodeBlock(raw.data(), raw.size(), codec, kCodecZstd);
    };
    bad.push_back({"index-beyond-its-counts", Recoded(good, kMaxBlocks * 9 + 2 * 2000, zstd), kPatchTooLarge});
    bad.push_back({"index-stored-larger-than-decoded", Recoded(good, 0, UncompressedFrame), kPatchCorrupt});
    for (BoundPair &b : MakeBoundPairs())
        bad.push_back({b.name, std::move(b.pastBound), b.result});
    {
        // Deltas whose commands are hostile: a million that make nothing
        // (three zero bytes each) before one that makes the file, a few
        // hundred bytes that keep an applier busy for long; copies from the
        // new file that read what is not written yet (from before its start,
        // up to the byte they write, or nothing at all); commands that end
        // before their part of the stream does.
        auto after = [](std::vector<uint8_t> idle, const std::vector<uint8_t> &commands) {
            idle.insert(idle.end(), commands.begin(), commands.end());
            return idle;
        };
        const std::vector<uint8_t> abcd = {'a', 'b', 'c', 'd'};
        const struct {
            const char *name;
            uint64_t newSize;
            std::vector<uint8_t> commands;
            uint64_t copiedFromOld;
            std::vector<uint8_t> literals;
        } deltas[] = {
            {"zero-output-command", 10, after(std::vector<uint8_t>(3u << 20, 0), CommandStream({{0, 0, 10}})), 10, {}},
            {"copy-from-before-the-new-file", 8, CommandStream({{4, 5, 4, true}}), 0, abcd},
            {"copy-of-what-it-writes", 8, CommandStream({{4, 3, 4, true}}), 0, abcd},
            {"copy-from-the-new-file-of-nothing", 8, CommandStream({{4, 4, 0, true}, {0, 0, 4}}), 4, abcd},
            {"commands-left-over", 10, CommandStream({{0, 0, 10}, {0, 0, 1}}), 11, {}},
        };
        for (const auto &d : deltas)
            bad.push_back({d.name,
                           WritePatch({DeltaReplace(d.newSize)},
                                      {AssembleDelta(d.commands, ZeroDifferences(d.copiedFromOld), d.literals)}),
                           -1});
    }
    {
        // A delta's part longer than any may be, which no sum can hide.
        WriteOptions stored;
        stored.codec = stored.indexCodec = kCodecStored;
        const PatchEntry e = DeltaReplace(10);
        const EntryParts parts = AssembleDelta(CommandStream({{0, 0, 10}}), ZeroDifferences(10), {});
        auto p = WritePatch({e}, {parts}, stored);
        const size_t literalsAt = FirstEntry(p) + 4 + e.path.size() + Varint(e.oldSize).size() + kOldHashBytes +
                                  Varint(e.newSize).size() + 32 + Varint(parts.part[kStreamCommands].size()).size() +
                                  Varint(parts.part[kStreamDifferences].size()).size();
        bad.push_back({"part-beyond-the-bound", Spliced(p, literalsAt, 1, Varint(1ull << 47)), kPatchTooLarge});
    }
    {
        // Shapes that once made the applier's memory grow with what the index
        // says: one file in as many stored one-byte blocks as an index can
        // list, 57 456 adds with 248-byte names, and adds each under 500
        // one-letter folders of its own, 1 000 and 15 000 (1.9 MB, 19 KB,
        // 1.8 KB and 21 KB).
        const size_t oneByte = (kMaxIndexSize - 16 - 64 - 60) / 9;
        WriteOptions stored;
        stored.blockBytes = 1;
        stored.codec = kCodecStored;
        stored.indexCodec = kCodecLzma2;
        const std::string x(oneByte, 'x');
        PatchEntry e = Add("f", x);
        EntryParts parts;
        parts.part[kStreamWhole].assign(x.begin(), x.end());
        bad.push_back({"one-byte-blocks", WritePatch({e}, {parts}, stored), kPatchTooLarge});
        std::vector<std::string> names;
        for (size_t i = 0; i < 57456; ++i)
            names.push_back(Numbered(i, 248));
        bad.push_back({"long-names", EmptyAdds(names), kPatchTooLarge});
        for (size_t n : {1000, 15000}) {
            std::vector<std::string> deep;
            for (size_t i = 0; i < n; ++i) {
                std::string path = std::to_string(i);
                for (int d = 1; d < 500; ++d)
                    path += "/a";
                deep.push_back(path + "/f");
            }
            bad.push_back({"deep-folders-" + std::to_string(n), EmptyAdds(deep), kPatchTooLarge});
        }
    }
    {
        // A byte behind the last block, which no block reads.
        bad.push_back({"payload-bytes-no-block-reads", RawPatch({{kCodecStored, 4, 4}}, 4, {'a', 'b', 'c', 'd', 'e'}),
                       kPatchCorrupt});
    }
    {
        // Deltas whose base is no entry, or one without an old version, and
        // a source no delta reads.
        std::vector<uint8_t> commands;
        PutCommand(commands, {0, 0, 10});
        const EntryParts delta = AssembleDelta(commands, ZeroDifferences(10), {});
        PatchEntry d;
        d.op = kOpAdd;
        d.encoding = kEncDelta;
        d.path = "vido32.exe";
        d.newSize = 10;
        PatchEntry source;
        source.op = kOpSource;
        source.path = "vido.dat";
        source.oldSize = 100;
        const struct {
            const char *name;
            std::vector<PatchEntry> entries;
            uint32_t base;
            int result;
        } bases[] = {
            {"delta-base-beyond-the-entries", {d, source}, 2, kPatchCorrupt},
            {"delta-base-an-add", {d, Add("help/vido.hlp", "")}, 1, kPatchBadDelta},
            {"delta-base-itself-an-add", {d, source}, 0, kPatchBadDelta},
            {"source-no-delta-reads", {Add("vido32.exe", ""), source}, kBaseSelf, kPatchCorrupt},
        };
        for (const auto &b : bases) {
            std::vector<PatchEntry> entries = b.entries;
            std::vector<EntryParts> parts(entries.size());
            if (entries[0].encoding == kEncDelta) {
                entries[0].base = b.base;
                parts[0] = delta;
            }
            bad.push_back({b.name, WritePatch(entries, parts), b.result});
        }
        // The first entry's base one before it.
        WriteOptions stored;
        stored.codec = stored.indexCodec = kCodecStored;
        d.base = 0;
        auto p = WritePatch({d, source}, {delta, {}}, stored);
        const size_t baseAt = FirstEntry(p) + 4 + d.path.size() + Varint(d.newSize).size() + 32 +
                              Varint(delta.part[kStreamCommands].size()).size() +
                              Varint(delta.part[kStreamDifferences].size()).size() +
                              Varint(delta.part[kStreamLiterals].size()).size();
        p[baseAt] = 1;
        bad.push_back({"delta-base-before-the-entries", Resigned(p), kPatchCorrupt});
        PatchEntry coded = source;
        coded.encoding = kEncFull;
        d.base = 1;
        bad.push_back({"source-with-a-coding", WritePatch({d, coded}, {delta, {}}), kPatchCorrupt});
    }
    {
        // A whole file one byte past the bound, and one just at it (which
        // then is shorter than it says).
        uint64_t indexSize = 0;
        for (int i = 7; i >= 0; --i)
            indexSize = (indexSize << 8) | good[16 + i];
        const uint64_t most = kMaxPatchBytes - kHeaderSize - indexSize - kTrailerSize;
        field("file-beyond-the-bound", 24, most + 1, 8, kPatchTooLarge);
        field("file-at-the-bound", 24, most, 8, kPatchTruncated);
    }
    AppendBadCodePatches(bad);
    return bad;
}
