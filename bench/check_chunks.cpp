// What checking every read of a patch against its checksum pass costs, for
// chunk sizes around the one the engine uses: the stored sizes of the
// patch's blocks, then for each chunk size the memory it holds (the chunks'
// hashes and the chunks kept), the bytes read again from the file after the
// pass for each byte of the payload, and the time of the pass and of
// decoding every entry as a step does (worker pool, base files from OLD_DIR),
// against the same decoding with no check (the best of three each).
//   check_chunks PATCH OLD_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CheckedSource.h"
#include "Delta.h"
#include "FileSource.h"
#include "FileSystem.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

// Counts what is read through it.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(ByteSource &file) : m_file(file) {}
    uint64_t Size() const override { return m_file.Size(); }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        bytes += size;
        ++reads;
        return m_file.ReadAt(offset, buffer, size);
    }
    uint64_t bytes = 0, reads = 0;

private:
    ByteSource &m_file;
};

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Decodes every entry with a payload, each new file kept only while it is
// made (copies from it are read back).
int DecodeAll(ByteSource &patch, const PatchIndex &index, const std::string &oldDir)
{
    std::vector<const PatchEntry *> entries;
    for (const PatchEntry &e : index.entries)
        if (e.encoding != kEncNone)
            entries.push_back(&e);
    WorkerPool pool(WorkerPool::DefaultThreads());
    StepStreams streams(patch, index, entries, &pool);
    std::vector<uint8_t> made;
    for (const PatchEntry *e : entries) {
        std::unique_ptr<InputFile> old;
        if (IsDelta(e->encoding))
            if (int r = OpenNativeFile(oldDir + "/" + index.entries[e->base].path, old))
                return r;
        made.clear();
        int r = DecodeEntry(
            streams, *e, old.get(),
            [&made](const uint8_t *data, size_t size) {
                made.insert(made.end(), data, data + size);
                return 0;
            },
            [&made](uint64_t offset, uint8_t *data, size_t size) {
                std::copy(made.begin() + static_cast<std::ptrdiff_t>(offset),
                          made.begin() + static_cast<std::ptrdiff_t>(offset + size), data);
                return 0;
            },
            [] { return true; });
        if (r != kPatchOk)
            return r;
    }
    return kPatchOk;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_chunks PATCH OLD_DIR\n");
        return 2;
    }
    std::unique_ptr<InputFile> file;
    if (OpenNativeFile(argv[1], file) != kPatchOk) {
        std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
        return 1;
    }
    FileSource plain(std::move(file));
    PatchIndex index;
    if (int r = ReadPatchIndex(plain, index)) {
        std::fprintf(stderr, "%s: not a patch (%d)\n", argv[1], r);
        return 1;
    }
    static const char *const names[kStreamCount] = {"commands", "differences", "literals", "whole files"};
    uint64_t payload = 0;
    std::printf("%-12s %6s %10s %10s %10s %10s\n", "stream", "blocks", "stored p10", "median", "p90", "largest");
    for (int s = 0; s < kStreamCount; ++s) {
        std::vector<uint32_t> sizes;
        for (const PatchBlock &b : index.blocks[s])
            sizes.push_back(b.storedSize);
        for (uint32_t n : sizes)
            payload += n;
        if (sizes.empty())
            continue;
        std::sort(sizes.begin(), sizes.end());
        auto at = [&sizes](double q) { return sizes[static_cast<size_t>(q * static_cast<double>(sizes.size() - 1))]; };
        std::printf("%-12s %6zu %10u %10u %10u %10u\n", names[s], sizes.size(), at(0.1), at(0.5), at(0.9), sizes.back());
    }
    const std::string oldDir = argv[2];
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (int r = DecodeAll(plain, index, oldDir)) {
            std::fprintf(stderr, "decoding failed (%d)\n", r);
            return 1;
        }
        best = std::min(best, Since(t0));
    }
    std::printf("\n%zu bytes, payload %llu; unchecked decode %.3f s\n", static_cast<size_t>(plain.Size()),
                static_cast<unsigned long long>(payload), best);
    std::printf("%8s %10s %10s %10s %8s %8s %10s %8s\n", "chunk", "hashes", "kept", "read again", "per read", "pass s",
                "decode s", "x plain");
    for (size_t chunk : {size_t(64) << 10, size_t(128) << 10, size_t(256) << 10, size_t(512) << 10, size_t(1) << 20,
                         size_t(2) << 20}) {
        double pass = 1e9, decode = 1e9;
        uint64_t again = 0, reads = 0;
        for (int i = 0; i < 3; ++i) {
            CountingSource counted(plain);
            CheckedSource checked(counted, chunk);
            Digest sum;
            auto t0 = std::chrono::steady_clock::now();
            if (int r = checked.HashPrefix(checked.Size() - kTrailerSize, sum)) {
                std::fprintf(stderr, "pass failed (%d)\n", r);
                return 1;
            }
            pass = std::min(pass, Since(t0));
            counted.bytes = counted.reads = 0;
            t0 = std::chrono::steady_clock::now();
            if (int r = DecodeAll(checked, index, oldDir)) {
                std::fprintf(stderr, "checked decoding failed (%d)\n", r);
                return 1;
            }
            decode = std::min(decode, Since(t0));
            again = counted.bytes;
            reads = counted.reads;
        }
        const uint64_t chunks = (plain.Size() + chunk - 1) / chunk;
        const uint64_t kept = std::min<uint64_t>(chunks, kCheckCacheChunks) * std::min<uint64_t>(chunk, plain.Size());
        std::printf("%7zuK %10llu %10llu %10.3f %8llu %8.3f %10.3f %8.3f\n", chunk >> 10,
                    static_cast<unsigned long long>(chunks * 32), static_cast<unsigned long long>(kept),
                    static_cast<double>(again) / static_cast<double>(std::max<uint64_t>(payload, 1)),
                    static_cast<unsigned long long>(reads ? again / reads : 0), pass, decode, decode / best);
    }
    return 0;
}
