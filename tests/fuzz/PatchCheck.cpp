/*
 * Reads a patch held in memory and decodes its payloads. Both functions parse the index first,
 * collect pointers to its entries and give these to a StepStreams, so the index must stay
 * unchanged while the streams are in use. CheckPatchBytes drops the decoded bytes and keeps just
 * their count, while ReadPatchParts collects them per entry. The first failing code ends either
 * function and is returned unchanged.
 */
#include "PatchCheck.h"

#include <cstdlib>
#include <cstring>

#include "Delta.h"
#include "FileSystem.h"
#include "StepStreams.h"
#include "patch_result.h"

namespace {

// An old file of zeros of the size the entry names.
class ZeroInput : public InputFile {
public:
    explicit ZeroInput(uint64_t size) : m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        // Compares with what is left after the offset, since offset + size could wrap. With m_size
        // 10, a read of 3 at 8 is refused because 3 > 2.
        if (offset > m_size || size > m_size - offset)
            return false;
        memset(buffer, 0, size);
        return true;
    }

private:
    uint64_t m_size;
};

bool Always() { return true; }

}  // namespace

int CheckPatchBytes(const uint8_t *data, size_t size)
{
    MemorySource src(data, size);
    PatchIndex index;
    if (int r = ReadPatchIndex(src, index))
        return r;
    // A result of kPatchOk says nothing about the payloads of entries left out here. An entry of
    // exactly 1,048,576 bytes is still decoded, one byte more is not.
    std::vector<const PatchEntry *> decoded;
    for (const PatchEntry &e : index.entries)
        if (e.encoding != kEncNone && e.newSize <= (1u << 20))  // bounded: fuzzing wants speed
            decoded.push_back(&e);
    StepStreams streams(src, index, decoded, nullptr);
    for (const PatchEntry *e : decoded) {
        ZeroInput old(e->baseSize);
        uint64_t made = 0;
        int r = DecodeEntry(
            streams, *e, &old,
            [&made](const uint8_t *, size_t n) {
                made += n;
                return 0;
            },
            // Only what was made may be read back, whatever the commands say.
            [&made](uint64_t offset, uint8_t *data, size_t n) {
                if (offset > made || n > made - offset)
                    abort();
                memset(data, 0, n);
                return 0;
            },
            Always);
        if (r != kPatchOk)
            return r;
    }
    return kPatchOk;
}

int ReadPatchParts(const std::vector<uint8_t> &patch, PatchIndex &index, std::vector<EntryParts> &parts)
{
    MemorySource src(patch.data(), patch.size());
    if (int r = ReadPatchIndex(src, index))
        return r;
    std::vector<const PatchEntry *> all;
    for (const PatchEntry &e : index.entries)
        all.push_back(&e);
    StepStreams streams(src, index, all, nullptr);
    parts.assign(index.entries.size(), EntryParts());
    for (size_t i = 0; i < all.size(); ++i)
        for (int s = 0; s < kStreamCount; ++s)
            for (uint64_t at = all[i]->partOffset[s], end = at + all[i]->partLength[s]; at < end;) {
                const uint8_t *p;
                size_t n;
                // Get may give fewer bytes than asked for, so the loop goes on at at + n until the
                // part's end. An empty part never enters it.
                if (int r = streams.Get(s, at, static_cast<size_t>(end - at), p, n, Always))
                    return r;
                parts[i].part[s].insert(parts[i].part[s].end(), p, p + n);
                at += n;
            }
    return kPatchOk;
}
