// libFuzzer target: from the input, an old and a new tree of a few files
// (made by repeating and changing the input's bytes), a block size, codec,
// decode budget and number of workers. The builder makes the patch; the
// step's streams decode it on the pool within the budget, as a step does;
// the result must be the new tree byte for byte. Anything else aborts.
//
// Files are changed, added, deleted, kept, renamed (moved) or copied; a
// renamed or copied file's delta may read its old one.
//
// Two shapes of one target. By default the trees are small, each file at
// most 8 times the input and 64 KiB, in blocks of the least size (the
// whole-file stream of a few such files still crosses blocks), so that a
// case takes milliseconds. Built with
// VANTRELL_ROUNDTRIP_BIG (roundtrip_big_fuzz), files of up to 3 MiB in
// blocks of up to 2 MiB: what only large files reach (the block size that
// ships, a file matched in pieces on several threads), at a case a second.
//
// Input: block size, codec, workers, budget, file count; per file its kind,
// size (2 bytes), edit count and edit seed (2 bytes); the rest is the
// material the files are made of.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Build.h"
#include "BlockCodec.h"
#include "PatchFormat.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "Trees.h"
#include "WorkerPool.h"
#include "patch_result.h"

namespace {

// The material repeated to `size`, drifting a little with each repetition:
// long matches with small differences, as between two builds.
std::string Grow(const std::string &material, size_t size, unsigned salt)
{
    std::string s(size, '\0');
    const size_t m = material.size();
    for (size_t j = 0; j < size; ++j)
        s[j] = static_cast<char>(material[(j + salt * 7) % m] + static_cast<char>((j / m) * (salt + 1) / 3));
    return s;
}

// `count` edits at places the seed chooses: a run changed, the material
// inserted, or a run removed.
std::string Changed(std::string s, const std::string &material, unsigned count, uint32_t seed)
{
    for (unsigned n = 0; n < count; ++n) {
        seed = seed * 1103515245u + 12345u;
        const size_t at = s.empty() ? 0 : (seed >> 8) % s.size();
        const size_t len = 1 + ((seed >> 4) & 4095);
        switch (seed % 3) {
        case 0:
            for (size_t i = at; i < s.size() && i < at + len; ++i)
                s[i] = static_cast<char>(s[i] ^ static_cast<char>(0x5a + i));
            break;
        case 1: s.insert(at, material.substr(0, len)); break;
        default: s.erase(at, len); break;
        }
    }
    return s;
}

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "round trip failed: %s\n", why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    static const int kCodecs[] = {-1, kCodecStored, kCodecLzma2, kCodecZstd};
    WriteOptions write;
#ifdef VANTRELL_ROUNDTRIP_BIG
    write.blockBytes = std::min<uint32_t>(kMinBlockBytes << (in.Byte() % 6), kMaxBlockBytes);
    const auto fileSize = [](uint16_t word) { return size_t{word} * 48; };
#else
    in.Byte();  // the block size's byte, so that one corpus feeds both shapes
    write.blockBytes = kMinBlockBytes;
    const size_t most = std::min<size_t>(8 * size, 64u << 10);
    const auto fileSize = [most](uint16_t word) { return size_t{word} * 4 % (most + 1); };
#endif
    write.codec = kCodecs[in.Byte() % 4];
    const unsigned workers = in.Byte() % 9;
    const size_t budgets[] = {0, 1, kLeastDecodeBudget, 6 * size_t{write.blockBytes}, kDecodeBudget};
    const size_t budget = budgets[in.Byte() % 5];
    const unsigned files = 1 + in.Byte() % 4;
    struct FileShape {
        uint8_t kind;
        size_t size;
        unsigned edits;
        uint32_t seed;
    } specs[4];
    for (unsigned i = 0; i < files; ++i)
        specs[i] = {static_cast<uint8_t>(in.Byte() % 6), fileSize(in.Word()), in.Byte() % 16u, in.Word()};
    const std::string material = in.Rest();

    static const char *const kPaths[] = {"vido32.exe", "data/levels.dat", "lib/vessa32.dll", "help/vido.hlp"};
    // Where a file goes when it is renamed or copied: other digits, another
    // folder, another name.
    static const char *const kMoved[] = {"vido33.exe", "maps/levels.dat", "lib64/vessa64.dll", "doc/help.hlp"};
    Tree from, to;
    for (unsigned i = 0; i < files; ++i) {
        const std::string old = Grow(material, specs[i].size, i);
        switch (specs[i].kind) {
        case 0:
            from[kPaths[i]] = old;
            to[kPaths[i]] = Changed(old, material, 1 + specs[i].edits, specs[i].seed);
            break;
        case 1: to[kPaths[i]] = Changed(old, material, specs[i].edits, specs[i].seed); break;
        case 2: from[kPaths[i]] = old; break;
        case 3: from[kPaths[i]] = to[kPaths[i]] = old; break;
        case 4:
            from[kPaths[i]] = old;
            to[kMoved[i]] = Changed(old, material, specs[i].edits, specs[i].seed);
            break;
        default:
            from[kPaths[i]] = to[kPaths[i]] = old;
            to[kMoved[i]] = Changed(old, material, specs[i].edits, specs[i].seed);
            break;
        }
    }

    const std::string oldDir = MakeTempDir("rt-old"), newDir = MakeTempDir("rt-new");
    WriteTree(oldDir, from);
    WriteTree(newDir, to);
    std::vector<uint8_t> patch;
    BuildStats stats;
    std::string error;
    const bool built =
        BuildPatchFromDirectories(oldDir, newDir, patch, stats, error, [](size_t, size_t, const std::string &) {}, write);
    RemoveTree(oldDir);
    RemoveTree(newDir);
    if (!built)
        Fail("the builder refused two plain trees: " + error);

    MemorySource source(patch.data(), patch.size());
    PatchIndex index;
    if (int r = ReadPatchIndex(source, index))
        Fail("the reader refused the built patch with " + std::to_string(r));
    WorkerPool pool(workers);
    Tree made;
    if (int r = DecodeStep(source, index, from, {workers ? &pool : nullptr, budget}, made))
        Fail("decoding failed with " + std::to_string(r));
    Tree result = from;
    for (const PatchEntry &e : index.entries) {
        if (e.op == kOpDelete) {
            result.erase(e.path);
            continue;
        }
        if (e.op == kOpSource)
            continue;
        const std::string &neu = made[e.path];
        if (Sha256Of(neu.data(), neu.size()) != e.newHash)
            Fail(e.path + " does not have the hash its entry names");
        result[e.path] = neu;
    }
    const std::string diff = TreeDiff(to, result);
    if (!diff.empty())
        Fail("the result is not the new tree: " + diff);
    return 0;
}
