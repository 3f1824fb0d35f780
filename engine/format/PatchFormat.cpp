/*
 * Reads a patch's index from a byte source and writes whole patches. ReadPatchIndex works from the
 * outside in: the header's limits, the checksum, then the decoded index, whose block table
 * ParseBlocks turns into file and stream offsets before ParseEntries lays the entries' parts over
 * those streams. Bases and paths are checked last, as they need the whole list of entries.
 * WritePatch produces the same layout, with PutIndexEntries for the entry records, so a change to
 * a field's order or width on one side must be made on the other.
 */
#include "PatchFormat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "BlockCodec.h"
#include "LittleEndian.h"
#include "ParallelFor.h"
#include "NameFold.h"
#include "PathRules.h"
#include "patch_result.h"

int MemorySource::ReadAt(uint64_t offset, void *buffer, size_t size)
{
    // Compared by subtraction, as offset + size could wrap and pass.
    if (offset > m_size || size > m_size - offset)
        return kPatchFileUnreadable;
    memcpy(buffer, m_data + offset, size);
    return kPatchOk;
}

// Reads through the virtual ReadAt, so a source that checks its reads has these checked too.
// `digest` is set only when the reads have all succeeded.
int ByteSource::HashPrefix(uint64_t end, Digest &digest)
{
    Sha256 sum;
    // No larger than the file: a small patch is not read through a MiB zeroed.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(end, 1 << 20)) + 1);
    for (uint64_t at = 0; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - at));
        if (int r = ReadAt(at, piece.data(), n))
            return r;
        sum.Update(piece.data(), n);
        at += n;
    }
    digest = sum.Final();
    return kPatchOk;
}

namespace {

// Codec, decoded size and stored size, in the order ParseBlocks reads them and WritePatch puts
// them.
constexpr size_t kBlockRecordSize = 1 + 4 + 4;
constexpr size_t kIndexHeadSize = 1 + 4;  // codec, decoded size
constexpr size_t kStreamCountsSize = 4 * kStreamCount;
// An entry's fields before its path; the least an entry takes (a path of
// one byte, one size of one byte, the old hash) and the most, without its
// path (a delta's, each varint at its longest within its bound).
constexpr size_t kEntryFixedBytes = 1 + 1 + 2;
constexpr size_t kLeastEntryBytes = kEntryFixedBytes + 1 + 1 + kOldHashBytes;
// A part length takes up to 7 bytes: kMaxPartLength needs 47 bits, and 7 varint bytes carry 49.
constexpr size_t kMostEntryBytes = kEntryFixedBytes + 6 + kOldHashBytes + 6 + 32 + 3 * 7 + 3;
// No part is longer than this: bounds the sums below far from overflow.
constexpr uint64_t kMaxPartLength = 1ull << 46;

// A LEB128 varint of at most 64 bits in its shortest form: one number, one
// spelling.
bool Varint(Cursor &c, uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t b;
        // The tenth byte has room for bit 63 alone, so it may be at most 1. A zero byte after the
        // first adds nothing to the number: 0x80 0x00 would be a second spelling of 0. The bytes
        // 0xAC 0x02 give 44 + (2 << 7) = 300.
        if (!c.Le(b) || (shift == 63 && b > 1) || (shift > 0 && b == 0))
            return false;
        v |= uint64_t{b & 0x7fu} << shift;
        if (b < 0x80)
            return true;
    }
    return false;
}

int ParseBlocks(Cursor &c, uint64_t payloadStart, uint64_t payloadSize, PatchIndex &index)
{
    uint32_t counts[kStreamCount];
    for (uint32_t &n : counts)
        if (!c.Le(n))
            return kPatchCorrupt;
    uint64_t at = payloadStart, total = 0;
    for (int s = 0; s < kStreamCount; ++s) {
        // Checked before the resize below, so that a count the index has no bytes for allocates
        // nothing.
        if (counts[s] > c.Left() / kBlockRecordSize)
            return kPatchCorrupt;
        total += counts[s];
        if (total > kMaxBlocks)
            return kPatchTooLarge;
        index.blocks[s].resize(counts[s]);
        uint64_t streamAt = 0;
        for (PatchBlock &b : index.blocks[s]) {
            if (!c.Le(b.codec) || !c.Le(b.decodedSize) || !c.Le(b.storedSize))
                return kPatchCorrupt;
            if (b.codec > kCodecZstd)
                return kPatchCorrupt;
            // Only a stream's last block may be shorter than kMinBlockBytes, as it holds what is
            // left over.
            if (b.decodedSize > kMaxBlockBytes || (b.decodedSize < kMinBlockBytes && &b != &index.blocks[s].back()))
                return kPatchTooLarge;
            // Nothing is stored that coding makes larger.
            if (b.decodedSize == 0 || b.storedSize == 0 || b.storedSize > b.decodedSize ||
                (b.codec == kCodecStored && b.storedSize != b.decodedSize))
                return kPatchCorrupt;
            // `at` never passes the payload's end, because this check comes before each advance;
            // the subtraction cannot wrap.
            if (b.storedSize > payloadStart + payloadSize - at)
                return kPatchCorrupt;
            // Offsets are not stored but summed. Blocks of one stream with stored sizes 300 and
            // 200 and decoded sizes 1000 and 500 lie at payloadStart and payloadStart + 300 in the
            // file, and at 0 and 1000 in the stream. `at` runs on from one stream to the next,
            // while `streamAt` starts again.
            b.fileOffset = at;
            b.streamOffset = streamAt;
            at += b.storedSize;
            streamAt += b.decodedSize;
        }
        index.streamSize[s] = streamAt;
    }
    // Payload bytes that belong to no block make the patch corrupt.
    return at == payloadStart + payloadSize ? kPatchOk : kPatchCorrupt;
}

// Each delta reads the old version of an entry that has one (its base is one
// of the entries: ParseEntries); each source is read by some delta.
int ResolveBases(std::vector<PatchEntry> &entries)
{
    // Runs once the entries are all parsed, as a base may come after the delta that reads it.
    std::vector<bool> read(entries.size());
    for (PatchEntry &e : entries) {
        if (!IsDelta(e.encoding))
            continue;
        const PatchEntry &b = entries[e.base];
        // An added file has no old version to read from.
        if (b.op == kOpAdd)
            return kPatchBadDelta;
        e.baseSize = b.oldSize;
        read[e.base] = true;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].op == kOpSource && !read[i])
            return kPatchCorrupt;
    return kPatchOk;
}

int ParseEntries(Cursor &c, uint32_t count, uint16_t version, PatchIndex &index)
{
    // Room for exactly the entries there can be, and no more.
    if (count > c.Left() / kLeastEntryBytes)
        return kPatchCorrupt;
    // With the room reserved, the entries are not moved about as the list grows to `count`.
    index.entries.reserve(count);
    uint64_t used[kStreamCount] = {};
    for (uint32_t i = 0; i < count; ++i) {
        PatchEntry e;
        uint8_t op, enc;
        uint16_t pathLen;
        if (c.Left() < kEntryFixedBytes || !c.Le(op) || !c.Le(enc) || !c.Le(pathLen))
            return kPatchCorrupt;
        if (pathLen == 0 || pathLen > kMaxPathBytes)
            return kPatchUnsafePath;
        e.path.resize(pathLen);
        if (!c.Bytes(&e.path[0], pathLen))
            return kPatchCorrupt;
        // kEncCode is accepted only in a patch marked kPatchVersion; WritePatch picks the version
        // to match.
        if (op < kOpAdd || op > kOpSource || enc > (version >= kPatchVersion ? kEncCode : kEncDelta))
            return kPatchCorrupt;
        e.op = static_cast<PatchOp>(op);
        e.encoding = static_cast<PatchEncoding>(enc);
        const bool hasOld = e.op != kOpAdd, hasNew = e.op == kOpAdd || e.op == kOpReplace;
        // An entry that makes a new version must say how it is encoded, and one that makes none
        // must say kEncNone.
        if (hasNew == (e.encoding == kEncNone))
            return kPatchCorrupt;
        // Only the sizes and hashes of the versions there are.
        if ((hasOld && (!Varint(c, e.oldSize) || !c.Bytes(e.oldHash.data(), kOldHashBytes))) ||
            (hasNew && (!Varint(c, e.newSize) || !c.Bytes(e.newHash.data(), 32))))
            return kPatchCorrupt;
        if (e.oldSize > kMaxFileSize || e.newSize > kMaxFileSize)
            return kPatchTooLarge;
        if (!IsSafeEntryPath(e.path))
            return kPatchUnsafePath;
        if (e.encoding == kEncFull) {
            // A full entry's part length is not in the index, as it equals the new size.
            e.partLength[kStreamWhole] = e.newSize;
        } else if (IsDelta(e.encoding)) {
            for (int s = kStreamCommands; s <= kStreamLiterals; ++s)
                if (!Varint(c, e.partLength[s]))
                    return kPatchCorrupt;
            // Zig-zag, from the entry itself: 0 is its own old version.
            uint64_t z;
            if (!Varint(c, z))
                return kPatchCorrupt;
            // Odd values point back and even ones forward. At entry 5, z = 3 gives away = 1 + 1 =
            // 2 and base 3, while z = 4 gives away = 2 and base 7. The check below keeps the base
            // within 0 and count - 1, which ResolveBases relies on when it indexes with it.
            const uint64_t away = (z >> 1) + (z & 1);
            if ((z & 1) ? away > i : away >= count - i)
                return kPatchCorrupt;
            e.base = (z & 1) ? i - static_cast<uint32_t>(away) : i + static_cast<uint32_t>(away);
        }
        for (int s = 0; s < kStreamCount; ++s) {
            if (e.partLength[s] > kMaxPartLength)
                return kPatchTooLarge;
            // Parts lie in entry order without gaps, so an offset is the sum of the lengths before
            // it: whole parts of 100 and 40 bytes start at 0 and 100. An entry without a part in a
            // stream adds 0 there.
            e.partOffset[s] = used[s];
            used[s] += e.partLength[s];
        }
        index.entries.push_back(std::move(e));
    }
    // The streams hold the parts and nothing more.
    for (int s = 0; s < kStreamCount; ++s)
        if (used[s] != index.streamSize[s])
            return kPatchCorrupt;
    if (c.Left() != 0)
        return kPatchCorrupt;
    if (int r = ResolveBases(index.entries))
        return r;
    std::vector<const std::string *> paths;
    paths.reserve(index.entries.size());
    for (const PatchEntry &e : index.entries)
        paths.push_back(&e.path);
    // The totals are copied even when the check fails; ReadPatchIndex then clears the index.
    PathCheck check = CheckIndexPaths(paths);
    index.pathBytes = check.pathBytes;
    index.folders = check.folders;
    index.folderBytes = check.folderBytes;
    return check.result;
}

}  // namespace

PathCheck CheckIndexPaths(const std::vector<const std::string *> &paths)
{
    PathCheck check;
    // Reports the clashing pair in list order, whatever order the sort met them in. A limit broken
    // by one path gives the same position twice.
    auto fail = [&check](int result, size_t a, size_t b, const std::string &why) {
        check.result = result;
        check.first = std::min(a, b);
        check.second = std::max(a, b);
        check.why = why;
        return check;
    };
    uint64_t &text = check.pathBytes;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &p = *paths[i];
        text += p.size();
        if (text > kMaxPathText)
            return fail(kPatchTooLarge, i, i, "more than " + std::to_string(kMaxPathText) + " bytes of paths in all");
        // A path has one name more than it has slashes, so reaching the limit in slashes is
        // already one name too many. If the limit were 3, a/b/c with 2 slashes would pass and
        // a/b/c/d with 3 would fail.
        if (static_cast<size_t>(std::count(p.begin(), p.end(), '/')) >= kMaxPathComponents)
            return fail(kPatchTooLarge, i, i, "more than " + std::to_string(kMaxPathComponents) + " names deep");
    }
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string *p : paths)
        keys.push_back(PathSortKey(*p));
    // Positions are sorted rather than paths, so that a failure can name the entries as the caller
    // numbered them.
    std::vector<uint32_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&keys](uint32_t x, uint32_t y) { return keys[x] < keys[y]; });
    // Sorted so, a clash is between neighbours, and a folder is new where a
    // path parts from the one before it.
    uint32_t &folders = check.folders;
    uint64_t &folderText = check.folderBytes;
    for (size_t k = 0; k < order.size(); ++k) {
        const std::string &cur = *paths[order[k]], &curKey = keys[order[k]];
        size_t common = 0;
        if (k > 0) {
            const PathClash clash = NeighbourClash(*paths[order[k - 1]], keys[order[k - 1]], cur, curKey, common);
            if (clash != PathClash::kNone)
                return fail(kPatchDuplicatePath, order[k - 1], order[k], PathClashText(clash));
        }
        // Folders shared with the path before were counted there. When a/c/y follows a/b/x,
        // `before` is 1 for the shared a, so only a/c is new: one more folder, and 3 more bytes of
        // folder text, the length of its path from the root. The first path shares nothing, so its
        // folders all count.
        const size_t before = static_cast<size_t>(std::count(curKey.begin(), curKey.begin() + common, '\x01'));
        for (size_t j = NthSlash(cur, before); j != std::string::npos; j = cur.find('/', j + 1)) {
            ++folders;
            folderText += j;
        }
        if (folders > kMaxFolders)
            return fail(kPatchTooLarge, order[k], order[k], "more than " + std::to_string(kMaxFolders) + " folders");
        if (folderText > kMaxFolderText)
            return fail(kPatchTooLarge, order[k], order[k],
                        "more than " + std::to_string(kMaxFolderText) + " bytes of folder names in all");
    }
    return check;
}

int ReadPatchIndex(ByteSource &source, PatchIndex &index)
{
    // Cleared first, so an early return leaves an empty index and not the caller's old one.
    index = PatchIndex();
    const uint64_t size = source.Size();
    uint8_t header[kHeaderSize];
    if (size < sizeof kPatchMagic)
        return kPatchNotAPatch;
    // A file shorter than the header is still read as far as it goes, so that a cut-off patch is
    // told from a file that is no patch. The fields after the magic are looked at only once the
    // size check below has passed.
    if (int r = source.ReadAt(0, header, std::min<uint64_t>(size, kHeaderSize)))
        return r;
    if (memcmp(header, kPatchMagic, sizeof kPatchMagic) != 0)
        return kPatchNotAPatch;
    if (size < kHeaderSize + kTrailerSize)
        return kPatchTruncated;

    Cursor h(header + 8, kHeaderSize - 8);
    uint16_t version, flags;
    uint32_t count;
    uint64_t indexSize, payloadSize;
    if (!h.Le(version) || !h.Le(flags) || !h.Le(count) || !h.Le(indexSize) || !h.Le(payloadSize))
        return kPatchTruncated;
    if (version != kPatchVersion && version != kPatchVersionPlain)
        return kPatchBadVersion;
    if (flags != 0)
        return kPatchCorrupt;
    // Each size is bounded before they are added, which keeps the sum below from wrapping.
    if (count > kMaxEntries || indexSize > kMaxIndexSize + kIndexHeadSize || payloadSize > kMaxPatchBytes)
        return kPatchTooLarge;
    const uint64_t expected = kHeaderSize + indexSize + payloadSize + kTrailerSize;
    if (expected > kMaxPatchBytes)
        return kPatchTooLarge;
    if (size < expected)
        return kPatchTruncated;
    if (size > expected)
        return kPatchCorrupt;

    // The checksum covers everything before it. The header was read before
    // it: read again, it must be what the checksum covered.
    Digest sum, stored;
    // For a CheckedSource this call is the pass: what is read after it, the stored checksum
    // included, is checked against the chunks hashed here.
    if (int r = source.HashPrefix(size - kTrailerSize, sum))
        return r;
    uint8_t again[kHeaderSize];
    if (int r = source.ReadAt(0, again, sizeof again))
        return r;
    if (memcmp(again, header, sizeof header) != 0)
        return kPatchChangedAfterCheck;
    if (int r = source.ReadAt(size - kTrailerSize, stored.data(), stored.size()))
        return r;
    if (sum != stored)
        return kPatchCorrupt;

    // Without this the subtraction that gives storedSize could wrap.
    if (indexSize < kIndexHeadSize)
        return kPatchCorrupt;
    uint8_t head[kIndexHeadSize];
    if (int r = source.ReadAt(kHeaderSize, head, sizeof head))
        return r;
    Cursor hc(head, sizeof head);
    uint8_t codec;
    uint32_t decodedSize;
    if (!hc.Le(codec) || !hc.Le(decodedSize))
        return kPatchCorrupt;
    // No more than the counts could fill: what is decoded before the
    // entries are read is bounded by how many there are.
    const uint64_t fits = kStreamCountsSize + uint64_t{kMaxBlocks} * kBlockRecordSize +
                          uint64_t{count} * kMostEntryBytes + std::min<uint64_t>(uint64_t{count} * kMaxPathBytes, kMaxPathText);
    if (decodedSize > kMaxIndexSize || decodedSize > fits)
        return kPatchTooLarge;
    // As for blocks: nothing is stored that coding makes larger.
    const uint64_t storedSize = indexSize - kIndexHeadSize;
    if (storedSize > decodedSize || (codec == kCodecStored && storedSize != decodedSize))
        return kPatchCorrupt;
    std::vector<uint8_t> raw(decodedSize);
    if (codec == kCodecStored) {
        if (decodedSize > 0)
            if (int r = source.ReadAt(kHeaderSize + kIndexHeadSize, raw.data(), raw.size()))
                return r;
    } else {
        // An unknown codec also comes this way, and DecodeBlock returns kPatchCorrupt for it.
        std::vector<uint8_t> packed(static_cast<size_t>(storedSize));
        if (int r = source.ReadAt(kHeaderSize + kIndexHeadSize, packed.data(), packed.size()))
            return r;
        if (int r = DecodeBlock(codec, packed.data(), packed.size(), raw.data(), raw.size()))
            return r;
    }
    Cursor c(raw.data(), raw.size());
    // The blocks come first in the index, and ParseEntries needs the stream sizes they add up to.
    // Both read through the same cursor, which must end exactly at the last entry.
    int r = ParseBlocks(c, kHeaderSize + indexSize, payloadSize, index);
    if (r == kPatchOk)
        r = ParseEntries(c, count, version, index);
    if (r != kPatchOk)
        index = PatchIndex();
    else {
        index.fileBytes = size;
        index.version = version;
    }
    return r;
}

// Writes what ParseEntries reads, field by field, and checks nothing: a path must fit its 16-bit
// length, and the part lengths must already be filled in.
void PutIndexEntries(std::vector<uint8_t> &index, const std::vector<PatchEntry> &entries)
{
    for (const PatchEntry &e : entries) {
        index.push_back(e.op);
        index.push_back(e.encoding);
        PutLe<uint16_t>(index, static_cast<uint16_t>(e.path.size()));
        index.insert(index.end(), e.path.begin(), e.path.end());
        if (e.op != kOpAdd) {
            PutVarint(index, e.oldSize);
            index.insert(index.end(), e.oldHash.begin(), e.oldHash.begin() + kOldHashBytes);
        }
        if (e.op == kOpAdd || e.op == kOpReplace) {
            PutVarint(index, e.newSize);
            index.insert(index.end(), e.newHash.begin(), e.newHash.end());
        }
        if (IsDelta(e.encoding)) {
            for (int s = kStreamCommands; s <= kStreamLiterals; ++s)
                PutVarint(index, e.partLength[s]);
            // The entry's own position comes from its address in the vector, so `e` must stay a
            // reference and not become a copy.
            const int64_t self = &e - entries.data();
            const int64_t away = (e.base == kBaseSelf ? self : int64_t{e.base}) - self;
            // From entry 5, base 3 is -2 away and is written as 3; base 7 is 2 away and is written
            // as 4. kBaseSelf gives 0.
            PutVarint(index, away < 0 ? (uint64_t(-away) << 1) - 1 : uint64_t(away) << 1);
        }
    }
}

// `parts` must have an element for each entry, in the same order. The entries are taken by value
// because their part lengths are filled in here.
std::vector<uint8_t> WritePatch(std::vector<PatchEntry> entries, const std::vector<EntryParts> &parts,
                                const WriteOptions &options)
{
    std::vector<uint8_t> streams[kStreamCount];
    for (size_t i = 0; i < entries.size(); ++i)
        for (int s = 0; s < kStreamCount; ++s) {
            // A full entry's length is not written, so its whole part must be exactly newSize
            // bytes long, or ParseEntries finds that the streams do not add up.
            const std::vector<uint8_t> &p = parts[i].part[s];
            entries[i].partLength[s] = p.size();
            streams[s].insert(streams[s].end(), p.begin(), p.end());
        }
    struct Piece {
        int stream;
        size_t at, size;
        uint8_t codec;
        std::vector<uint8_t> stored;
    };
    std::vector<Piece> pieces;
    // At least 1, as a step of 0 would keep the loop below from ending.
    const size_t blockBytes = std::min<size_t>(std::max<uint32_t>(options.blockBytes, 1), kMaxBlockBytes);
    for (int s = 0; s < kStreamCount; ++s)
        for (size_t at = 0; at < streams[s].size(); at += blockBytes)
            pieces.push_back({s, at, std::min(blockBytes, streams[s].size() - at), 0, {}});
    // A stream's first block is what the applier waits for before it can
    // write anything, with nothing decoded ahead to hide it: zstd decodes it
    // ten times sooner than LZMA2.
    ParallelFor(pieces.size(), MachineThreads(), [&](size_t i) {
        // Each call writes only to its own piece and reads the streams, which no longer change, so
        // the calls need no lock.
        Piece &p = pieces[i];
        const int codec = options.codec >= 0 ? options.codec : p.at == 0 ? static_cast<int>(kCodecZstd) : -1;
        p.stored = EncodeBlock(streams[p.stream].data() + p.at, p.size, p.codec, codec);
    });

    std::vector<uint8_t> index;
    // The counts go before the records, and the records run stream by stream, as the pieces were
    // made in that order. ParseBlocks finds each block's place from this order alone, so the
    // payload below must follow it too.
    for (int s = 0; s < kStreamCount; ++s)
        PutLe<uint32_t>(index, static_cast<uint32_t>(
                                   std::count_if(pieces.begin(), pieces.end(), [s](const Piece &p) { return p.stream == s; })));
    uint64_t payloadSize = 0;
    for (const Piece &p : pieces) {
        index.push_back(p.codec);
        PutLe<uint32_t>(index, static_cast<uint32_t>(p.size));
        PutLe<uint32_t>(index, static_cast<uint32_t>(p.stored.size()));
        payloadSize += p.stored.size();
    }
    PutIndexEntries(index, entries);
    uint8_t indexCodec;
    std::vector<uint8_t> packedIndex = EncodeBlock(index.data(), index.size(), indexCodec, options.indexCodec);

    std::vector<uint8_t> out(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    // The plain version is written unless some entry needs kEncCode.
    const bool code = std::any_of(entries.begin(), entries.end(), [](const PatchEntry &e) { return e.encoding == kEncCode; });
    PutLe<uint16_t>(out, code ? kPatchVersion : kPatchVersionPlain);
    PutLe<uint16_t>(out, 0);
    PutLe<uint32_t>(out, static_cast<uint32_t>(entries.size()));
    // The index size includes the codec and decoded size that stand before the packed bytes: 1000
    // packed bytes are written as 1005.
    PutLe<uint64_t>(out, kIndexHeadSize + packedIndex.size());
    PutLe<uint64_t>(out, payloadSize);
    out.push_back(indexCodec);
    PutLe<uint32_t>(out, static_cast<uint32_t>(index.size()));
    out.insert(out.end(), packedIndex.begin(), packedIndex.end());
    for (const Piece &p : pieces)
        out.insert(out.end(), p.stored.begin(), p.stored.end());
    // Taken once the rest is in place, since it covers the header, index and payload; nothing
    // before it may change afterwards.
    Digest sum = Sha256Of(out.data(), out.size());
    out.insert(out.end(), sum.begin(), sum.end());
    return out;
}
