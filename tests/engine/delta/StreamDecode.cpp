/*
 * Decodes a patch held in memory into a tree of strings. DecodePatch reads the index and hands it
 * to DecodeStep, which takes the entries with a payload through one shared StepStreams, in index
 * order. Each new file grows by appending, and a delta can read back what it has appended so far.
 */
#include "StreamDecode.h"

#include <cstring>

#include "Delta.h"
#include "FileSystem.h"
#include "StepStreams.h"
#include "patch_result.h"

StringInput::StringInput(const std::string &data) : m_data(data) {}

uint64_t StringInput::Size() const { return m_data.size(); }

bool StringInput::ReadAt(uint64_t offset, void *buffer, size_t size)
{
    // The offset is tested first so that the subtraction cannot wrap: of 10 bytes, 4 at offset 8
    // are refused, as 4 > 2.
    if (offset > m_data.size() || size > m_data.size() - offset)
        return false;
    memcpy(buffer, m_data.data() + offset, size);
    return true;
}

int ReadBackFrom(const std::string &made, uint64_t offset, uint8_t *data, size_t size)
{
    if (offset > made.size() || size > made.size() - offset)
        return kPatchInternalError;
    memcpy(data, made.data() + offset, size);
    return kPatchOk;
}

int DecodeStep(ByteSource &patch, const PatchIndex &index, const Tree &old, const StepDecode &how, Tree &out)
{
    out.clear();
    std::vector<const PatchEntry *> entries;
    for (const PatchEntry &e : index.entries)
        if (e.encoding != kEncNone)
            entries.push_back(&e);
    StepStreams streams(patch, index, entries, how.pool, how.budget);
    for (const PatchEntry *e : entries) {
        std::unique_ptr<StringInput> in;
        // `base` counts in index.entries, not in the filtered `entries`. A whole file, or an old
        // version not in the tree, leaves `in` null.
        auto o = IsDelta(e->encoding) ? old.find(index.entries[e->base].path) : old.end();
        if (o != old.end())
            in.reset(new StringInput(o->second));
        // Entered before decoding, so after a failure `out` may hold this file in part.
        std::string &made = out[e->path];
        made.reserve(static_cast<size_t>(e->newSize));
        int r = DecodeEntry(
            streams, *e, in.get(),
            [&made](const uint8_t *data, size_t size) {
                made.append(reinterpret_cast<const char *>(data), size);
                return 0;
            },
            [&made](uint64_t offset, uint8_t *data, size_t size) { return ReadBackFrom(made, offset, data, size); },
            [] { return true; });
        if (r != kPatchOk)
            return r;
    }
    return kPatchOk;
}

int DecodePatch(const std::vector<uint8_t> &patch, const Tree &old, const StepDecode &how, Tree &out)
{
    MemorySource source(patch.data(), patch.size());
    PatchIndex index;
    if (int r = ReadPatchIndex(source, index))
        return r;
    return DecodeStep(source, index, old, how, out);
}
