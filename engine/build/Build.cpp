#include "Build.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>


#include "BaseMatch.h"
#include "CodeDeltaBuild.h"
#include "Delta.h"
#include "NameFold.h"
#include "ParallelFor.h"
#include "PathRules.h"
#include "PartsCost.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

bool ListFiles(const std::string &root, std::map<std::string, fs::path> &files, std::string &error)
{
    std::error_code ec;
    fs::path base = fs::u8path(root);
    if (!fs::is_directory(base, ec)) {
        error = "not a directory: " + root;
        return false;
    }
    for (fs::recursive_directory_iterator it(base, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            error = "cannot list " + root + ": " + ec.message();
            return false;
        }
        if (it->is_symlink()) {
            error = "links are not supported: " + it->path().u8string();
            return false;
        }
        if (!it->is_regular_file())
            continue;
        std::string rel = fs::relative(it->path(), base).generic_u8string();
        if (!IsSafeEntryPath(rel)) {
            error = "a file name the updater cannot handle: " + rel + " (in " + root + ")";
            return false;
        }
        files[rel] = it->path();
    }
    return true;
}

// Names the two files of a clash, each with the folder it was found in.
std::string ClashMessage(PathClash clash, const std::string &a, const std::string &aDir, const std::string &b,
                         const std::string &bDir)
{
    if (clash == PathClash::kOneName)
        return "names that differ only in letter case, one file for the updater: " + a + " (in " + aDir + ") and " +
               b + " (in " + bDir + ")";
    if (clash == PathClash::kOneFolder)
        return "one folder spelled in two letter cases, one folder for the updater: " + a + " (in " + aDir +
               ") and " + b + " (in " + bDir + ")";
    // The shorter is the file that the other runs on under.
    bool aFile = a.size() < b.size();
    return (aFile ? a : b) + " (in " + (aFile ? aDir : bDir) + ") is a file where " + (aFile ? b : a) + " (in " +
           (aFile ? bDir : aDir) + ") needs a folder of that name";
}

// A file whose name changes in letter case alone (FoldName) is one file to
// the target: a replace under its new name, never an add and a delete, which
// the target would take for one name and leave without the file. By new name,
// its old name.
using Renames = std::map<std::string, std::string>;

// The patch names every file that is in one tree only, and may not name two
// that the target would take for one, within a tree or between the two.
bool CheckNames(const std::map<std::string, fs::path> &oldFiles, const std::string &oldDir,
                const std::map<std::string, fs::path> &newFiles, const std::string &newDir, Renames &renames,
                std::string &error)
{
    for (const auto *tree : {&oldFiles, &newFiles}) {
        const std::string &dir = tree == &oldFiles ? oldDir : newDir;
        std::vector<std::string> names;
        for (const auto &f : *tree)
            names.push_back(f.first);
        size_t a, b;
        if (PathClash clash = FindPathClash(names, a, b); clash != PathClash::kNone) {
            error = ClashMessage(clash, names[a], dir, names[b], dir);
            return false;
        }
    }
    std::map<std::string, std::string> gone;  // folded -> a name of the old tree alone
    for (const auto &f : oldFiles)
        if (!newFiles.count(f.first))
            gone[FoldName(f.first)] = f.first;
    std::vector<std::string> names, dirs;
    for (const auto &f : newFiles) {
        if (oldFiles.count(f.first))
            continue;
        auto it = gone.find(FoldName(f.first));
        if (it == gone.end()) {
            names.push_back(f.first);
            dirs.push_back(newDir);
            continue;
        }
        // The engine renames files, not folders: a folder of the old tree
        // keeps its name in the new one.
        const auto folder = [](const std::string &p) { return p.substr(0, p.rfind('/') + 1); };
        if (folder(it->second) != folder(f.first)) {
            error = "a folder renamed in letter case alone, which the updater cannot do: " + it->second + " (in " +
                    oldDir + ") and " + f.first + " (in " + newDir + ")";
            return false;
        }
        renames[f.first] = it->second;
        names.push_back(f.first);
        dirs.push_back(newDir);
        gone.erase(it);
    }
    for (const auto &f : gone) {
        names.push_back(f.second);
        dirs.push_back(oldDir);
    }
    size_t a, b;
    if (PathClash clash = FindPathClash(names, a, b); clash != PathClash::kNone) {
        error = ClashMessage(clash, names[a], dirs[a], names[b], dirs[b]);
        return false;
    }
    return true;
}

// In one read of the size the file has: large files load many times faster
// than byte by byte.
bool Load(const fs::path &path, std::vector<uint8_t> &data, std::string &error)
{
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        error = "cannot read " + path.u8string();
        return false;
    }
    data.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(size))) {
        error = "cannot read " + path.u8string();
        return false;
    }
    // A file that grew meanwhile is read whole all the same.
    char more;
    if (in.read(&more, 1)) {
        data.push_back(static_cast<uint8_t>(more));
        data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return true;
}

// What the applier would hold for the patch's index, checked before it is
// compressed: the message names a file to blame.
bool CheckBounds(const std::vector<PatchEntry> &entries, const std::vector<EntryParts> &parts, const std::string &oldDir,
                 const std::string &newDir, uint32_t blockBytes, std::string &error)
{
    std::vector<const std::string *> paths;
    for (const PatchEntry &e : entries)
        paths.push_back(&e.path);
    PathCheck check = CheckIndexPaths(paths);
    auto where = [&](size_t i) {
        return entries[i].path + " (in " + (entries[i].op == kOpDelete ? oldDir : newDir) + ")";
    };
    if (check.result == kPatchDuplicatePath) {
        error = "names the updater would take for one: " + where(check.first) + " and " + where(check.second) + ", " +
                check.why;
        return false;
    }
    if (check.result != kPatchOk) {
        error = "more than a patch can hold: " + check.why + ", at " + where(check.first);
        return false;
    }
    uint64_t blocks = 0;
    for (int s = 0; s < kStreamCount; ++s) {
        uint64_t size = 0;
        for (const EntryParts &p : parts)
            size += p.part[s].size();
        blocks += (size + blockBytes - 1) / blockBytes;
    }
    if (blocks > kMaxBlocks) {
        error = "more than a patch can hold: more than " + std::to_string((uint64_t{kMaxBlocks} * blockBytes) >> 20) +
                " MiB to carry between " + oldDir + " and " + newDir;
        return false;
    }
    return true;
}

}  // namespace

bool BuildPatchFromDirectories(const std::string &oldDir, const std::string &newDir, std::vector<uint8_t> &patch,
                               BuildStats &stats, std::string &error, const BuildProgress &progress,
                               const WriteOptions &write, bool codeDeltas)
{
    std::map<std::string, fs::path> oldFiles, newFiles;
    Renames renames;
    if (!ListFiles(oldDir, oldFiles, error) || !ListFiles(newDir, newFiles, error) ||
        !CheckNames(oldFiles, oldDir, newFiles, newDir, renames, error))
        return false;
    std::set<std::string> renamed;  // the old names of the renames
    for (const auto &r : renames)
        renamed.insert(r.second);
    size_t total = newFiles.size() + oldFiles.size() - renames.size();
    size_t deletes = 0;
    for (const auto &f : oldFiles)
        deletes += newFiles.count(f.first) == 0 && renamed.count(f.first) == 0;
    // Known before any file is read: fails before the work, not after.
    auto tooMany = [&](size_t entryCount) {
        if (entryCount <= kMaxEntries)
            return false;
        error = "more than " + std::to_string(kMaxEntries) + " files change between " + oldDir + " and " + newDir +
                ": more than a patch can hold";
        return true;
    };
    if (tooMany(deletes))
        return false;

    // The old files, each with its fingerprint: the bases a new file's delta
    // may read besides its own old version.
    constexpr size_t kNone = ~size_t(0);
    std::vector<std::string> oldRels;
    std::vector<fs::path> oldPaths;
    std::map<std::string, size_t> oldIndex;
    for (const auto &[rel, path] : oldFiles) {
        oldIndex[rel] = oldRels.size();
        oldRels.push_back(rel);
        oldPaths.push_back(path);
    }
    std::vector<std::vector<uint64_t>> prints(oldRels.size());
    std::vector<std::string> printErrors(oldRels.size());
    ParallelFor(oldRels.size(), MachineThreads(), [&](size_t i) {
        std::vector<uint8_t> data;
        if (Load(oldPaths[i], data, printErrors[i]))
            prints[i] = Fingerprint(data.data(), data.size());
    });
    for (const std::string &e : printErrors)
        if (!e.empty()) {
            error = e;
            return false;
        }
    const BaseFinder finder(oldRels, std::move(prints));

    // Each file on its own thread; the patch keeps the order of the names.
    struct Job {
        std::string rel;
        fs::path newPath;
        size_t old = kNone;    // its own old file (in oldRels); kNone for an added file
        bool renamed = false;  // from old, in letter case alone
        bool keep = false;
        bool code = false;     // its delta is a code delta
        size_t base = kNone;   // the old file its delta reads, when not its own
        PatchEntry entry;
        EntryParts parts;
        std::string error;
    };
    std::vector<Job> jobs;
    for (const auto &[rel, newPath] : newFiles) {
        Job j;
        j.rel = rel;
        j.newPath = newPath;
        auto renamedFrom = renames.find(rel);
        j.renamed = renamedFrom != renames.end();
        auto o = oldIndex.find(j.renamed ? renamedFrom->second : rel);
        if (o != oldIndex.end())
            j.old = o->second;
        jobs.push_back(std::move(j));
    }
    std::mutex progressMutex;
    size_t done = 0;
    ParallelFor(jobs.size(), MachineThreads(), [&](size_t i) {
        Job &j = jobs[i];
        {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress(done++, total, j.rel);
        }
        std::vector<uint8_t> neu, old;
        if (!Load(j.newPath, neu, j.error))
            return;
        PatchEntry &e = j.entry;
        e.path = j.rel;
        e.newSize = neu.size();
        // A large file is hashed beside the matching, which takes far longer.
        const auto when = [](size_t size) { return size >= (1u << 20) ? std::launch::async : std::launch::deferred; };
        auto newHash = std::async(when(neu.size()), [&neu] { return Sha256Of(neu.data(), neu.size()); });
        std::future<Digest> oldHash;
        j.keep = true;
        e.op = kOpAdd;
        EntryParts delta;
        size_t deltaCost = ~size_t(0), from = kNone;
        if (j.old != kNone) {
            if (!Load(oldPaths[j.old], old, j.error))
                return;
            if (old == neu && !j.renamed) {
                j.keep = false;
                newHash.wait();
                return;
            }
            e.op = kOpReplace;
            e.oldSize = old.size();
            oldHash = std::async(when(old.size()), [&old] { return Sha256Of(old.data(), old.size()); });
            delta = BuildDelta(old.data(), old.size(), neu.data(), neu.size());
            deltaCost = RoughCost(delta);
            from = j.old;
            // Compiled code: the code delta when it comes out smaller, as the
            // writer packs both.
            EntryParts code;
            if (codeDeltas && BuildCodeDelta(old.data(), old.size(), neu.data(), neu.size(), code)) {
                const uint32_t blockBytes = std::min<uint32_t>(std::max<uint32_t>(write.blockBytes, 1), kMaxBlockBytes);
                const size_t codeCost = PackedCost(code, blockBytes), plainCost = PackedCost(delta, blockBytes);
                // Within a tenth, the quick measure may rank them wrong (the
                // grub image's code delta came out 0.6 % larger): the
                // writer's own coding decides, so that no file grows.
                bool smaller = codeCost < plainCost;
                if (smaller && codeCost * 10 > plainCost * 9)
                    smaller = WrittenCost(code, blockBytes, write.codec) < WrittenCost(delta, blockBytes, write.codec);
                if (smaller) {
                    delta = std::move(code);
                    deltaCost = RoughCost(delta);
                    j.code = true;
                }
            }
        }
        // The whole file is the fallback when the versions have little in
        // common; judged by a quick compression of each, except on large
        // files whose delta is already small.
        constexpr size_t kAlwaysTryFull = 32u << 20;
        size_t fullCost = 0;
        bool fullKnown = false;
        auto full = [&] {
            if (!fullKnown)
                fullCost = RoughCost(BuildFull(neu.data(), neu.size()));
            fullKnown = true;
            return fullCost;
        };
        auto smallDelta = [&] { return neu.size() > kAlwaysTryFull && deltaCost <= neu.size() / 16; };
        // An added file, or one whose own old version saves less than half
        // of the whole file, tries the old files most like it.
        if (j.old == kNone || (!smallDelta() && deltaCost >= full() / 2)) {
            const std::vector<uint64_t> print = Fingerprint(neu.data(), neu.size());
            for (size_t other : finder.Candidates(j.rel, print, j.old, 2, j.old == kNone)) {
                std::vector<uint8_t> base;
                if (!Load(oldPaths[other], base, j.error))
                    return;
                EntryParts d = BuildDelta(base.data(), base.size(), neu.data(), neu.size());
                const size_t cost = RoughCost(d);
                if (cost < deltaCost) {
                    delta = std::move(d);
                    deltaCost = cost;
                    from = other;
                    j.code = false;
                }
            }
        }
        const bool useDelta = from != kNone && (smallDelta() || deltaCost < full());
        e.encoding = !useDelta ? kEncFull : j.code ? kEncCode : kEncDelta;
        j.base = useDelta && from != j.old ? from : kNone;
        e.newHash = newHash.get();
        if (j.old != kNone)
            e.oldHash = oldHash.get();
        j.parts = useDelta ? std::move(delta) : BuildFull(neu.data(), neu.size());
    });
    std::vector<PatchEntry> entries;
    std::vector<EntryParts> parts;
    // The entry that carries each old file's old version, and the deltas
    // that read another's: (entry, old file).
    std::vector<size_t> entryOfOld(oldRels.size(), kNone);
    std::vector<std::pair<size_t, size_t>> reads;
    for (Job &j : jobs) {
        if (!j.error.empty()) {
            error = j.error;
            return false;
        }
        if (!j.keep) {
            ++stats.unchanged;
            continue;
        }
        ++(j.entry.op == kOpAdd ? stats.added : stats.replaced);
        stats.codeDeltas += j.entry.encoding == kEncCode;
        if (j.old != kNone)
            entryOfOld[j.old] = entries.size();
        if (j.base != kNone)
            reads.emplace_back(entries.size(), j.base);
        entries.push_back(std::move(j.entry));
        parts.push_back(std::move(j.parts));
        if (tooMany(entries.size() + deletes))
            return false;
    }
    done = newFiles.size();
    for (const auto &[rel, oldPath] : oldFiles) {
        if (newFiles.count(rel) || renamed.count(rel))
            continue;
        progress(done++, total, rel);
        std::vector<uint8_t> old;
        if (!Load(oldPath, old, error))
            return false;
        PatchEntry e;
        e.op = kOpDelete;
        e.encoding = kEncNone;
        e.path = rel;
        e.oldSize = old.size();
        e.oldHash = Sha256Of(old.data(), old.size());
        entryOfOld[oldIndex[rel]] = entries.size();
        entries.push_back(std::move(e));
        parts.emplace_back();
        ++stats.deleted;
    }
    // An unchanged file that a delta reads is a source: kept, and read.
    for (const auto &[entry, old] : reads) {
        if (entryOfOld[old] == kNone) {
            std::vector<uint8_t> data;
            if (!Load(oldPaths[old], data, error))
                return false;
            PatchEntry e;
            e.op = kOpSource;
            e.encoding = kEncNone;
            e.path = oldRels[old];
            e.oldSize = data.size();
            e.oldHash = Sha256Of(data.data(), data.size());
            entryOfOld[old] = entries.size();
            entries.push_back(std::move(e));
            parts.emplace_back();
            ++stats.sources;
            if (tooMany(entries.size()))
                return false;
        }
        entries[entry].base = static_cast<uint32_t>(entryOfOld[old]);
        ++stats.fromOthers;
    }
    progress(total, total, "");
    // Cut as WritePatch cuts them.
    const uint32_t blockBytes = std::min<uint32_t>(std::max<uint32_t>(write.blockBytes, 1), kMaxBlockBytes);
    if (!CheckBounds(entries, parts, oldDir, newDir, blockBytes, error))
        return false;
    std::vector<uint8_t> built = WritePatch(std::move(entries), parts, write);
    // Whatever the checks above miss, the engine must not be handed a patch
    // it refuses.
    MemorySource source(built.data(), built.size());
    PatchIndex index;
    if (int r = ReadPatchIndex(source, index)) {
        error = std::string("the patch would be refused by the updater: ") + PatchResultText(r) + " (result " +
                std::to_string(r) + ")";
        return false;
    }
    patch = std::move(built);
    return true;
}
