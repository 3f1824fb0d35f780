// The patch file format (docs/patch-format.md): reading the index of a patch
// from any byte source, and writing a patch. No file I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sha256.h"

enum PatchOp : uint8_t { kOpAdd = 1, kOpReplace = 2, kOpDelete = 3 };
enum PatchEncoding : uint8_t { kEncNone = 0, kEncFull = 1, kEncDelta = 2 };

constexpr char kPatchMagic[8] = {'V', 'T', 'R', 'P', 'A', 'T', 'C', 'H'};
constexpr uint16_t kPatchVersion = 2;
constexpr size_t kHeaderSize = 32;
constexpr size_t kTrailerSize = 32;
constexpr uint32_t kMaxEntries = 65536;
constexpr uint64_t kMaxIndexSize = 16u << 20;
constexpr uint64_t kMaxFileSize = 1ull << 40;
constexpr size_t kMaxPathBytes = 1024;

struct PatchEntry {
    PatchOp op = kOpAdd;
    PatchEncoding encoding = kEncNone;
    std::string path;  // relative, '/'-separated, checked by IsSafeEntryPath
    uint64_t oldSize = 0;
    Digest oldHash{};
    uint64_t newSize = 0;
    Digest newHash{};
    uint64_t payloadOffset = 0;  // from the start of the file
    uint64_t payloadLength = 0;
};

struct PatchIndex {
    std::vector<PatchEntry> entries;
};

// Random access to the bytes of a patch.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    virtual bool ReadAt(uint64_t offset, void *buffer, size_t size) = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void *data, size_t size) : m_data(static_cast<const uint8_t *>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override;

private:
    const uint8_t *m_data;
    size_t m_size;
};

// Checks the whole file (checksum, bounds, paths) and reads its index.
// Returns a PatchResult; on success `index` holds the entries.
int ReadPatchIndex(ByteSource &source, PatchIndex &index);

// Serialises a patch: entries with their payloads (payloadOffset is filled in).
std::vector<uint8_t> WritePatch(std::vector<PatchEntry> entries, const std::vector<std::vector<uint8_t>> &payloads);
