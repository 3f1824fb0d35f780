// The patch file format (docs/patch-format.md): reading the index of a patch
// from any byte source, and writing a patch. No file I/O here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PathRules.h"
#include "Sha256.h"

// A source is a file the step keeps as it is and reads as the base of other
// entries' deltas.
enum PatchOp : uint8_t { kOpAdd = 1, kOpReplace = 2, kOpDelete = 3, kOpSource = 4 };
// A code delta (version 5) is a delta whose commands part starts with a code
// map, decoded against the old file with its references predicted by it.
enum PatchEncoding : uint8_t { kEncNone = 0, kEncFull = 1, kEncDelta = 2, kEncCode = 3 };
// Whether the entry reads a base: its parts are a delta's.
inline bool IsDelta(PatchEncoding encoding) { return encoding == kEncDelta || encoding == kEncCode; }

// The streams the files of a patch share, each the concatenation of the
// entries' parts in index order.
enum StreamId : uint8_t { kStreamCommands = 0, kStreamDifferences = 1, kStreamLiterals = 2, kStreamWhole = 3 };
constexpr int kStreamCount = 4;

constexpr char kPatchMagic[8] = {'V', 'T', 'R', 'P', 'A', 'T', 'C', 'H'};
// The version written when an entry is a code delta; a patch without one is
// written as version 4, which the reader accepts too.
constexpr uint16_t kPatchVersion = 5;
constexpr uint16_t kPatchVersionPlain = 4;
constexpr size_t kHeaderSize = 32;
constexpr size_t kTrailerSize = 32;
constexpr uint32_t kMaxEntries = 8192;
constexpr uint64_t kMaxIndexSize = 16u << 20;  // decoded
constexpr uint64_t kMaxFileSize = 1ull << 40;
// The whole patch file: the release seal lists no file of 4 GiB or more,
// and the applier keeps 32 bytes for each 64 KiB of it (CheckedSource.h).
constexpr uint64_t kMaxPatchBytes = 4ull << 30;
// Every block decodes to at most this many bytes: with the LZMA2 dictionary
// bound, what one block in flight costs the applier is bounded too.
constexpr uint32_t kMaxBlockBytes = 2u << 20;
// Every block but a stream's last decodes to at least this many bytes, so
// that what a block costs to start is paid for by what it produces.
constexpr uint32_t kMinBlockBytes = 64u << 10;

// What the applier holds for the index grows with these, each held once:
// the blocks of all streams, the bytes of all paths, the folders on the
// paths (each counted once, however many entries lie under it) and the bytes
// of their own paths. Beyond any of them a patch is refused (25).
constexpr uint32_t kMaxBlocks = 65536;
constexpr size_t kMaxPathComponents = 32;
constexpr uint64_t kMaxPathText = 512u << 10;
constexpr uint32_t kMaxFolders = 4096;
constexpr uint64_t kMaxFolderText = 256u << 10;
// The most that decoding a code delta holds beside the blocks: its map and
// the cached windows of the predicted old file (delta/CodeMap.h,
// delta/PredictedOld.h). A step with a code delta takes it from the budget
// of the blocks decoded ahead.
constexpr uint64_t kCodeDeltaHeld = 8u << 20;

struct PatchBlock {
    uint8_t codec = 0;
    uint32_t decodedSize = 0;
    uint32_t storedSize = 0;
    uint64_t fileOffset = 0;    // where its stored bytes start
    uint64_t streamOffset = 0;  // where its decoded bytes start in its stream
};

constexpr uint32_t kBaseSelf = 0xffffffffu;

// An old version is named by the first bytes of its SHA-256 only: enough to
// tell it from any other file (what is written is checked by the new
// version's full hash). The reader leaves the rest of oldHash 0.
constexpr size_t kOldHashBytes = 16;
inline bool IsOldHash(const Digest &oldHash, const Digest &digest)
{
    return memcmp(oldHash.data(), digest.data(), kOldHashBytes) == 0;
}

struct PatchEntry {
    PatchOp op = kOpAdd;
    PatchEncoding encoding = kEncNone;
    std::string path;  // relative, '/'-separated, checked by IsSafeEntryPath
    uint64_t oldSize = 0;
    Digest oldHash{};
    uint64_t newSize = 0;
    Digest newHash{};
    // A delta's base: the index of the entry (replace, delete or source)
    // whose old version it reads, of oldSize baseSize. kBaseSelf when
    // writing a replace that reads its own; the reader always gives the index.
    uint32_t base = kBaseSelf;
    uint64_t baseSize = 0;
    // The entry's part of each stream: its decoded length and where it starts.
    uint64_t partLength[kStreamCount] = {};
    uint64_t partOffset[kStreamCount] = {};
};

struct PatchIndex {
    std::vector<PatchEntry> entries;
    std::vector<PatchBlock> blocks[kStreamCount];
    uint64_t streamSize[kStreamCount] = {};
    // The paths' bytes, and the folders on them with their own bytes.
    uint64_t pathBytes = 0, folderBytes = 0;
    uint32_t folders = 0;
    uint64_t fileBytes = 0;  // the patch file's size
    uint16_t version = 0;
};

// Random access to the bytes of a patch.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `size` bytes at `offset`; returns a PatchResult
    // (kPatchFileUnreadable for a read that fails or lies past the end).
    virtual int ReadAt(uint64_t offset, void *buffer, size_t size) = 0;
    // The SHA-256 of the first `end` bytes, read once in order in bounded
    // pieces: the checksum pass. Returns a PatchResult.
    virtual int HashPrefix(uint64_t end, Digest &digest);
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void *data, size_t size) : m_data(static_cast<const uint8_t *>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override;

private:
    const uint8_t *m_data;
    size_t m_size;
};

// Checks the whole file (checksum, bounds, paths, the block table against
// the entries) and reads its index. Returns a PatchResult; on success
// `index` holds the entries and blocks.
int ReadPatchIndex(ByteSource &source, PatchIndex &index);

// The paths of an index against the bounds above, and against each other:
// kPatchDuplicatePath for two that would be one file, one under the other,
// or one folder spelled in two letter cases; kPatchTooLarge beyond a bound.
// Each path must be safe (IsSafeEntryPath). On failure `first` (and, for a
// clash, `second`) index the paths to blame and `why` says which rule.
struct PathCheck {
    int result = 0;
    size_t first = 0, second = 0;
    std::string why;
    uint64_t pathBytes = 0, folderBytes = 0;
    uint32_t folders = 0;
};
PathCheck CheckIndexPaths(const std::vector<const std::string *> &paths);

// An entry's parts, not yet compressed: for kEncFull the file in the whole
// stream; for kEncDelta commands, differences (as zero runs) and literals;
// for kEncCode the same, the commands after the code map.
struct EntryParts {
    std::vector<uint8_t> part[kStreamCount];
};

struct WriteOptions {
    // Smaller blocks decode on more threads at once within the applier's
    // budget; larger ones compress a little better.
    uint32_t blockBytes = 1u << 20;
    int codec = -1;       // >= 0: every block in this codec (tests)
    int indexCodec = -1;  // >= 0: the index in this codec (tests)
};

// Appends the entries as the index holds them, after its block table; their
// part lengths as set.
void PutIndexEntries(std::vector<uint8_t> &index, const std::vector<PatchEntry> &entries);

// Serialises a patch: the parts of each entry appended to the streams, the
// streams cut into blocks and compressed on several threads.
std::vector<uint8_t> WritePatch(std::vector<PatchEntry> entries, const std::vector<EntryParts> &parts,
                                const WriteOptions &options = WriteOptions());
