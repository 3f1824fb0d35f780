/*
 * Hashes and encodes each file of the new tree, then passes entries and payloads to WritePatch
 * with the chosen block size and codec. The two vectors are matched by position, so each entry
 * needs exactly one part, pushed in the same pass.
 */
#include "WrittenStep.h"

#include "Delta.h"
#include "Sha256.h"

namespace {

const uint8_t *Data(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

}  // namespace

std::vector<uint8_t> WriteStep(const Tree &from, const Tree &to, uint32_t blockBytes, int codec)
{
    std::vector<PatchEntry> entries;
    std::vector<EntryParts> parts;
    // Only `to` is walked: a file found only in `from` gets no entry, and an unchanged one still
    // gets a delta.
    for (const auto &[path, content] : to) {
        PatchEntry e;
        e.path = path;
        e.newSize = content.size();
        e.newHash = Sha256Of(content.data(), content.size());
        auto old = from.find(path);
        if (old == from.end()) {
            e.op = kOpAdd;
            e.encoding = kEncFull;
            parts.push_back(BuildFull(Data(content), content.size()));
        } else {
            e.op = kOpReplace;
            e.encoding = kEncDelta;
            e.oldSize = old->second.size();
            e.oldHash = Sha256Of(old->second.data(), old->second.size());
            parts.push_back(BuildDelta(Data(old->second), old->second.size(), Data(content), content.size()));
        }
        entries.push_back(e);
    }
    WriteOptions options;
    options.blockBytes = blockBytes;
    options.codec = codec;
    return WritePatch(entries, parts, options);
}
