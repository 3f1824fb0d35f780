// The decoder against the worst deltas a patch may hold: for each, the patch
// size, the decoding time, how often the decoder offered to stop and the
// longest it went without. `hostile_bench` (see bench/run).
// `hostile_bench --write DIR` writes instead the patches whose index asks
// for the most work and memory, for bench/hostile_index.py to apply.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BlockCodec.h"
#include "Delta.h"
#include "FileSystem.h"
#include "HandDelta.h"
#include "PatchFormat.h"
#include "StepStreams.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

using Clock = std::chrono::steady_clock;

// Twice kFar, so a copy at kFar still lies inside the old file.
constexpr uint64_t kOldSize = 8u << 20;
constexpr int64_t kFar = 4 << 20;  // a multiple of the cache's size: one slot

// newSize is given by hand, not worked out from the parts. It equals what the commands make,
// except in the case meant to be refused, whose commands make nothing.
struct Case {
    std::string name;
    EntryParts parts;
    PatchEncoding encoding;
    uint64_t newSize;
};

// Counts the reads of the old file: the decoder's cache misses.
class CountingInput : public InputFile {
public:
    // Keeps only a reference, so the file must outlive the wrapper.
    explicit CountingInput(InputFile &file) : m_file(file) {}
    uint64_t Size() const override { return m_file.Size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        // Counted before the read, so one that fails counts too.
        ++reads;
        return m_file.ReadAt(offset, buffer, size);
    }
    uint64_t reads = 0;

private:
    InputFile &m_file;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each case is a patch of its own, decoded through the step's streams as
// applying does.
void Run(const Case &c, InputFile &file)
{
    // A new wrapper for each case starts its count of reads at zero.
    CountingInput old(file);
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = c.encoding;
    e.path = "f";
    e.oldSize = old.Size();
    e.newSize = c.newSize;
    const std::vector<uint8_t> patch = WritePatch({e}, {c.parts});
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    uint64_t ticks = 0, produced = 0;
    // The patch is read and checked whole before a step starts reporting.
    int r = ReadPatchIndex(src, index);
    // A patch the reader turns down is a result too: its row shows the code, and dashes in place
    // of the bytes made.
    if (r != kPatchOk) {
        std::printf("%-52s %9zu %10s %3d (refused by the reader)\n", c.name.c_str(), patch.size(), "-", r);
        return;
    }
    // Blocks decoded ahead on workers, as a step does.
    WorkerPool pool(WorkerPool::DefaultThreads());
    StepStreams streams(src, index, {&index.entries[0]}, &pool);
    Clock::time_point start = Clock::now(), last = start;
    Clock::duration gap{};
    // Nothing made is kept. The first callback adds up the bytes, the second answers each request
    // with zeros, and the third notes the time since the last tick and returns true to go on.
    // Returning 0 from the first two reports success.
    r = DecodeEntry(streams, index.entries[0], &old, [&](const uint8_t *, size_t n) {
        produced += n;
        return 0;
    }, [](uint64_t, uint8_t *data, size_t n) {
        memset(data, 0, n);
        return 0;
    }, [&] {
        Clock::time_point now = Clock::now();
        gap = std::max(gap, now - last);
        last = now;
        ++ticks;
        return true;
    });
    Clock::time_point end = Clock::now();
    // The stretch after the last tick counts as well; if the decoder never ticked, the gap is the
    // whole decoding time.
    gap = std::max(gap, end - last);
    std::printf("%-52s %9zu %10llu %3d %9.3f %9llu %11llu %9.3f\n", c.name.c_str(), patch.size(),
                static_cast<unsigned long long>(produced), r, Ms(end - start) / 1000,
                static_cast<unsigned long long>(old.reads), static_cast<unsigned long long>(ticks), Ms(gap));
}

// An index as full as the format's 16 MiB allow.
constexpr size_t kIndexRoom = kMaxIndexSize - 16 - 64;

PatchEntry EmptyAdd(const std::string &path)
{
    // The hash is that of no bytes, to match an empty file. A caller that gives the entry content
    // must set newSize and newHash together, as Blocks and WithZeros do.
    PatchEntry e;
    e.op = kOpAdd;
    e.encoding = kEncFull;
    e.path = path;
    e.newHash = Sha256Of(nullptr, 0);
    return e;
}

// The index in LZMA2: zstd's strongest level takes long over many repeats.
std::vector<uint8_t> Adds(const std::vector<std::string> &paths)
{
    std::vector<PatchEntry> entries;
    for (const std::string &p : paths)
        entries.push_back(EmptyAdd(p));
    WriteOptions o;
    o.indexCodec = kCodecLzma2;
    // One EntryParts for each entry, all of them empty because these files have no bytes.
    return WritePatch(entries, std::vector<EntryParts>(entries.size()), o);
}

// A name of `width` bytes, unique for `i`.
std::string Numbered(size_t i, size_t width)
{
    // Numbered(12, 5) gives "12nnn". The padding is no digit, so 1 and 12 cannot end up alike.
    // `width` must be at least the number of digits: below that the subtraction wraps and the
    // string constructor throws.
    std::string n = std::to_string(i);
    return n + std::string(width - n.size(), 'n');
}

// One file of `blocks` blocks of `size` bytes of `fill`, in `codec`.
std::vector<uint8_t> Blocks(size_t blocks, size_t size, uint8_t codec, uint8_t fill)
{
    std::vector<uint8_t> data(blocks * size, fill);
    PatchEntry e = EmptyAdd("f");
    e.newSize = data.size();
    e.newHash = Sha256Of(data.data(), data.size());
    EntryParts parts;
    // Moved only after the size and the hash are taken, since the move leaves `data` without its
    // bytes.
    parts.part[kStreamWhole] = std::move(data);
    WriteOptions o;
    // The block size equals `size`, so the data, a whole multiple of it, splits into exactly
    // `blocks` blocks.
    o.blockBytes = static_cast<uint32_t>(size);
    o.codec = codec;
    o.indexCodec = kCodecLzma2;
    return WritePatch({e}, {parts}, o);
}

// `n` adds, each under `folders` folders of its own, one letter each but
// the first.
std::vector<std::string> Deep(size_t n, size_t folders)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i) {
        // The number comes first so that no two paths share a folder: Deep(2, 3) gives "0/a/a/f"
        // and "1/a/a/f", six folders in all. The inner loop starts at 1 because the number is
        // already the first folder.
        std::string p = std::to_string(i);
        for (size_t d = 1; d < folders; ++d)
            p += "/a";
        paths.push_back(p + "/f");
    }
    return paths;
}

// Lowest byte first: Put(out, 0x1234, 2) appends 34 then 12 in hex. Bits above `bytes` bytes are
// dropped, so the caller picks a width that holds the value.
void Put(std::vector<uint8_t> &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `entries` (empty adds) after one file of `blocks` blocks of 64 KiB of
// zeros, put together by hand: no writer need hold the file.
std::vector<uint8_t> WithZeros(const std::vector<PatchEntry> &entries, size_t blocks)
{
    const std::vector<uint8_t> block(kMinBlockBytes, 0);
    uint8_t codec;
    // Encoded once and repeated for all the blocks, which are alike. The codec written to the
    // index is the one EncodeBlock reports, not the one asked for.
    const std::vector<uint8_t> frame = EncodeBlock(block.data(), block.size(), codec, kCodecZstd);
    // The digest takes the file a block at a time, so 4 GiB are hashed with 64 KiB in memory.
    Sha256 sum;
    for (size_t i = 0; i < blocks; ++i)
        sum.Update(block.data(), block.size());
    PatchEntry big = EmptyAdd("zeros.bin");
    // Widened first: 65536 blocks of 65536 bytes make 2^32, which a 32-bit size_t would wrap to 0.
    big.newSize = uint64_t{kMinBlockBytes} * blocks;
    big.newHash = sum.Final();
    std::vector<uint8_t> index;
    // The index opens with a 4-byte block count for each stream; only the whole-file stream has
    // blocks here.
    for (int s = 0; s < kStreamCount; ++s)
        Put(index, s == kStreamWhole ? blocks : 0, 4);
    // A row of 9 bytes for each block: its codec, its decoded size and its stored size. The frames
    // at the end of the patch must match these rows in number and length.
    for (size_t i = 0; i < blocks; ++i) {
        Put(index, codec, 1);
        Put(index, kMinBlockBytes, 4);
        Put(index, frame.size(), 4);
    }
    std::vector<PatchEntry> all{big};
    all.insert(all.end(), entries.begin(), entries.end());
    PutIndexEntries(index, all);
    uint8_t indexCodec;
    const std::vector<uint8_t> packed = EncodeBlock(index.data(), index.size(), indexCodec, kCodecLzma2);
    std::vector<uint8_t> out(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    Put(out, kPatchVersion, 2);
    Put(out, 0, 2);
    Put(out, all.size(), 4);
    // The index's length as stored: the 5 covers the codec byte and the 4-byte unpacked size that
    // stand just before the packed bytes.
    Put(out, 5 + packed.size(), 8);
    Put(out, frame.size() * blocks, 8);
    Put(out, indexCodec, 1);
    Put(out, index.size(), 4);
    out.insert(out.end(), packed.begin(), packed.end());
    for (size_t i = 0; i < blocks; ++i)
        out.insert(out.end(), frame.begin(), frame.end());
    // The checksum covers everything before it, so it is taken last; a byte changed or added after
    // this would make the patch invalid.
    const Digest d = Sha256Of(out.data(), out.size());
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

// `name` becomes the file's name, so it must differ from case to case or a later patch would
// overwrite an earlier one; `what` is only printed.
struct IndexCase {
    std::string name, what;
    std::vector<uint8_t> patch;
};

// The shapes that made memory or time grow with what the index says, as
// they were found; then the largest of each kind the reader accepts.
std::vector<IndexCase> IndexCases()
{
    std::vector<IndexCase> cases;
    // Each block takes a 9-byte row in the index, as WithZeros writes them, so an index of 16 MiB
    // has room for 1864119 of them.
    const size_t oneByte = (kIndexRoom - 60) / 9;
    cases.push_back({"one-byte-blocks", std::to_string(oneByte) + " stored blocks of one byte",
                     Blocks(oneByte, 1, kCodecStored, 'x')});
    {
        // An entry is reckoned at 300 bytes, 248 of them its name, which makes 55923 adds.
        const size_t n = kIndexRoom / (52 + 248);
        std::vector<std::string> paths;
        for (size_t i = 0; i < n; ++i)
            paths.push_back(Numbered(i, 248));
        cases.push_back({"long-names", std::to_string(n) + " adds with 248-byte names, one folder", Adds(paths)});
    }
    // That is 500000 folders in the first patch and 7500000 in the second.
    for (size_t n : {1000, 15000})
        cases.push_back({"deep-folders-" + std::to_string(n),
                         std::to_string(n) + " adds, each under 500 folders of its own",
                         Adds(Deep(n, 500))});

    {
        // 100 MB to check whole before the one path too deep is seen.
        std::mt19937 rng(9);
        std::vector<uint8_t> data(100u << 20);
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        std::string deep = "f";
        // Puts kMaxPathComponents folders before the file's own name, so the path has exactly one
        // name more than the limit.
        for (size_t i = 0; i < kMaxPathComponents; ++i)
            deep = "d/" + deep;
        PatchEntry e = EmptyAdd(deep);
        e.newSize = data.size();
        e.newHash = Sha256Of(data.data(), data.size());
        EntryParts parts;
        parts.part[kStreamWhole] = std::move(data);
        WriteOptions o;
        // Stored blocks keep the patch at its full 100 MiB, which is the amount to be checked.
        o.codec = kCodecStored;
        o.indexCodec = kCodecLzma2;
        cases.push_back({"hundred-mb-refused", "100 MiB of stored blocks for a path one name too deep",
                         WritePatch({e}, {parts}, o)});
    }
    cases.push_back({"least-blocks", "4096 zstd blocks of 64 KiB: a file of 256 MiB",
                     Blocks(4096, kMinBlockBytes, kCodecZstd, 0)});
    {
        // Rounded down, so the names together stay within kMaxPathText, with less than one name to
        // spare.
        const size_t n = kMaxPathText / 248;
        std::vector<std::string> paths;
        for (size_t i = 0; i < n; ++i)
            paths.push_back(Numbered(i, 248));
        cases.push_back({"long-names-at-the-bound",
                         std::to_string(n) + " adds with 248-byte names, one folder: " +
                             std::to_string(kMaxPathText >> 10) + " KiB of paths",
                         Adds(paths)});
    }
    {
        // As many entries as there may be, with all the path bytes there
        // may be, 16 to a folder.
        const size_t n = kMaxEntries, width = kMaxPathText / n;
        std::vector<std::string> paths;
        for (size_t i = 0; i < n; ++i) {
            // The name fills what the folder leaves, so each path is `width` bytes long whatever
            // its number: entry 35 goes in "2/" with a name of width - 2 bytes. The total is n *
            // width, never above kMaxPathText.
            std::string dir = std::to_string(i / 16) + "/";
            paths.push_back(dir + Numbered(i, width - dir.size()));
        }
        cases.push_back({"entries-at-the-bound",
                         std::to_string(n) + " adds, 16 to a folder: " + std::to_string(kMaxPathText >> 10) +
                             " KiB of paths",
                         Adds(paths)});
    }
    {
        // One component is kept for the file's name. Dividing by `folders` rounds down, so n *
        // folders stays within kMaxFolders.
        const size_t folders = kMaxPathComponents - 1, n = kMaxFolders / folders;
        cases.push_back({"deep-folders-at-the-bound",
                         std::to_string(n) + " adds, each under " + std::to_string(folders) +
                             " folders of its own: " + std::to_string(n * folders) + " folders",
                         Adds(Deep(n, folders))});
    }
    {
        // Every bound at once: the most entries and path bytes, in the most
        // folders with as many folder bytes as the paths leave, and a file
        // of as many blocks as there may be, decoded meanwhile.
        const size_t entries = kMaxEntries - 1, folders = kMaxFolders, per = kMaxPathText / entries;
        // A path is folder, slash and name, `per` bytes in all. Capping the folder at per - 9
        // leaves the name at least 8 bytes, enough for the digits of any i below 100 million.
        const size_t folderWidth = std::min<size_t>(kMaxFolderText / folders, per - 9), nameWidth = per - folderWidth - 1;
        std::vector<PatchEntry> list;
        // Counted as the paths are made, because the divisions above round down and the total may
        // fall short of kMaxPathText.
        uint64_t text = 0;
        for (size_t i = 0; i < entries; ++i) {
            // The folders are used in turn, so several files may share one; the name carries i
            // itself, which keeps the paths unique.
            list.push_back(EmptyAdd(Numbered(i % folders, folderWidth) + "/" + Numbered(i, nameWidth)));
            text += list.back().path.size();
        }
        cases.push_back({"every-bound-at-once",
                         std::to_string(entries + 1) + " adds in " + std::to_string(folders) + " folders, " +
                             std::to_string(text) + " bytes of paths, and " + std::to_string(kMaxBlocks) +
                             " zstd blocks of 64 KiB of zeros: a file of 4 GiB",
                         WithZeros(list, kMaxBlocks)});
    }
    return cases;
}

int WriteIndexCases(const std::string &dir)
{
    // The whole list is built before the first file is written, so all the patches are in memory
    // at once. `dir` must exist already, since opening a stream makes no folder.
    for (const IndexCase &c : IndexCases()) {
        std::string path = dir + "/" + c.name + ".rtp";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.patch.data()), static_cast<std::streamsize>(c.patch.size()));
        std::printf("%s\t%zu\t%s\n", c.name.c_str(), c.patch.size(), c.what.c_str());
    }
    return 0;
}

// Calls `next` once for each index, in order from 0, so a lambda may carry its position in the old
// file from one command to the next.
template <typename Next> std::vector<uint8_t> Commands(size_t count, Next next)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i)
        PutCommand(out, next(i));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write")
        return WriteIndexCases(argv[2]);
    // A fixed seed gives the same old file and the same random seeks in each run. The scattered
    // case draws on this generator after the old data, so another draw in between would change its
    // seeks.
    std::mt19937 rng(7);
    std::vector<uint8_t> oldData(kOldSize);
    for (auto &b : oldData)
        b = static_cast<uint8_t>(rng());
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "vt-hostile-bench";
    std::filesystem::create_directories(dir);
    std::string oldPath = (dir / "old.bin").generic_u8string();
    // The unnamed stream closes at the end of this statement, so the data is written out before
    // the file is opened for reading.
    std::ofstream(oldPath, std::ios::binary).write(reinterpret_cast<const char *>(oldData.data()), kOldSize);
    std::unique_ptr<InputFile> old;
    if (OpenNativeFile(oldPath, old) != kPatchOk) {
        std::fprintf(stderr, "cannot open %s\n", oldPath.c_str());
        return 1;
    }

    // Numbers of commands. Each command makes one byte, so they serve as the new files' sizes too.
    const size_t thrash = 16u << 20, scattered = 2u << 20, many = 16u << 20;
    std::vector<Case> cases;
    cases.push_back({"1-byte copies seeking +-4 MiB (a block read each)",
                     AssembleDelta(Commands(thrash,
                                            [](size_t i) {
                                                // A seek counts from the end of the last copy. The
                                                // first copy reads byte 0 and ends at 1; adding kFar
                                                // - 1 lands on kFar, the copy ends at kFar + 1, and
                                                // -kFar - 1 leads back to 0. The copies thus
                                                // alternate between two offsets that share a slot.
                                                return i == 0 ? DeltaCommand{0, 0, 1}
                                                              : i % 2 ? DeltaCommand{0, kFar - 1, 1}
                                                                      : DeltaCommand{0, -kFar - 1, 1};
                                            }),
                                   ZeroDifferences(thrash), {}),
                     kEncDelta, thrash});
    cases.push_back({"1-byte copies, +-4 MiB, each from another block",
                     AssembleDelta(Commands(thrash,
                                            [pos = uint64_t{0}](size_t i) mutable {
                                                // Blocks j and j + 256 share slot j.
                                                uint64_t to = ((i / 2) % 256 + (i % 2) * 256) * (16u << 10);
                                                // The targets run through blocks 0, 256, 1, 257 and
                                                // so on up to 511, the last of the old file. From i
                                                // = 1 to i = 2 the seek is 16384 - 4194305 =
                                                // -4177921: the unsigned subtraction wraps and the
                                                // cast makes it negative.
                                                DeltaCommand c{0, static_cast<int64_t>(to - pos), 1};
                                                pos = to + 1;
                                                return c;
                                            }),
                                   ZeroDifferences(thrash), {}),
                     kEncDelta, thrash});
    cases.push_back({"1-byte copies seeking anywhere in 8 MiB",
                     AssembleDelta(Commands(scattered,
                                            [&rng, pos = uint64_t{0}](size_t) mutable {
                                                // kOldSize is a power of two, so the remainder
                                                // favours no offset.
                                                uint64_t to = rng() % kOldSize;
                                                DeltaCommand c{0, static_cast<int64_t>(to - pos), 1};
                                                pos = to + 1;
                                                return c;
                                            }),
                                   ZeroDifferences(scattered), {}),
                     kEncDelta, scattered});
    // Each copy starts where the last one ended, so the old file is gone through once from start
    // to end.
    cases.push_back({"1-byte copies in order (no literal, no seek)",
                     AssembleDelta(Commands(kOldSize, [](size_t) { return DeltaCommand{0, 0, 1}; }),
                                   ZeroDifferences(kOldSize), {}),
                     kEncDelta, kOldSize});
    cases.push_back({"1-byte copies, each with a difference",
                     AssembleDelta(Commands(kOldSize, [](size_t) { return DeltaCommand{0, 0, 1}; }),
                                   [] {
                                       std::vector<uint8_t> d;
                                       // Two bytes for each byte copied, 16 MiB in all, where the
                                       // other copy cases use ZeroDifferences.
                                       for (uint64_t i = 0; i < kOldSize; ++i)
                                           d.insert(d.end(), {0, 1});
                                       return d;
                                   }(),
                                   {}),
                     kEncDelta, kOldSize});
    cases.push_back({"1-byte literals", AssembleDelta(Commands(many, [](size_t) {
                                                          // One literal byte, no seek and no copy, so nothing
                                                          // of the old file goes into the result.
                                                          return DeltaCommand{1, 0, 0};
                                                      }),
                                                      {}, std::vector<uint8_t>(many, 'x')),
                     kEncDelta, many});
    // Three zero bytes are one command with no literal, no seek and no copy: 3 MiB hold 1048576 of
    // them, while the entry claims 1 MiB of output.
    cases.push_back({"commands that make nothing, 1M (refused)",
                     AssembleDelta(std::vector<uint8_t>(3u << 20, 0), {}, {}), kEncDelta, 1u << 20});
    std::vector<uint8_t> zeros(256u << 20);
    cases.push_back({"a whole file of 256 MiB of zeros", BuildFull(zeros.data(), zeros.size()), kEncFull,
                     zeros.size()});

    std::printf("old file %llu MiB on disk; the sink only counts bytes\n",
                static_cast<unsigned long long>(kOldSize >> 20));
    std::printf("%-52s %9s %10s %3s %9s %9s %11s %9s\n", "case", "patch B", "made B", "res", "decode s", "reads",
                "ticks", "gap ms");
    for (const Case &c : cases)
        Run(c, *old);
    // Closed first, because Windows does not delete a file that is held open in the ordinary way.
    old.reset();
    // With an error code, a folder that cannot be removed does not throw and end the run after the
    // results are printed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
