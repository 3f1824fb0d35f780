/*
 * Compares two directory trees and builds one patch in memory that turns the old tree into the new
 * one. Both trees are first listed into maps keyed by relative path, and the names are checked
 * before any file content is read. The new tree is then walked for added and replaced files and
 * the old tree for deleted ones, filling a list of entries and a list of payloads that must stay
 * in step, index for index. The finished bytes are read back through the engine's own index reader
 * before the caller gets them.
 */
#include "Build.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "Delta.h"
#include "PathRules.h"
#include "PatchFormat.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Collects regular files only, so an empty folder leaves no trace in the patch. The keys are UTF-8
// with '/' between the parts, which lets the two trees be compared by plain string lookup.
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
        // Must come before the regular-file test, which follows a link and would take a link to a
        // file for the file itself.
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
std::string ClashMessage(const std::string &a, const std::string &aDir, const std::string &b, const std::string &bDir)
{
    // Of the same length, they are one name in two letter cases.
    if (a.size() == b.size())
        return "names that differ only in letter case, one file for the updater: " + a + " (in " + aDir + ") and " +
               b + " (in " + bDir + ")";
    // The shorter is the file that the other runs on under.
    bool aFile = a.size() < b.size();
    // For example, "Data" in one tree and "data/a.txt" in the other: the first is shorter, so it
    // is named as the file and the second as the one needing the folder.
    return (aFile ? a : b) + " (in " + (aFile ? aDir : bDir) + ") is a file where " + (aFile ? b : a) + " (in " +
           (aFile ? bDir : aDir) + ") needs a folder of that name";
}

// The patch names every file that is in one tree only, and may not name two
// that the target would take for one, within a tree or between the two.
bool CheckNames(const std::map<std::string, fs::path> &oldFiles, const std::string &oldDir,
                const std::map<std::string, fs::path> &newFiles, const std::string &newDir, std::string &error)
{
    // Each tree is checked on its own first, with every name in it, so both sides of a clash found
    // here share one folder.
    for (const auto *tree : {&oldFiles, &newFiles}) {
        const std::string &dir = tree == &oldFiles ? oldDir : newDir;
        std::vector<std::string> names;
        for (const auto &f : *tree)
            names.push_back(f.first);
        size_t a, b;
        if (FindPathClash(names, a, b)) {
            error = ClashMessage(names[a], dir, names[b], dir);
            return false;
        }
    }
    // Names in both trees can be left out: a clash between one of them and any other name lies
    // within a single tree and was found above. What remains catches "Readme.txt" in the old tree
    // against "README.txt" in the new one. `dirs` runs parallel to `names`, so that the message
    // can give each name its folder.
    std::vector<std::string> names, dirs;
    for (const auto &f : oldFiles)
        if (!newFiles.count(f.first)) {
            names.push_back(f.first);
            dirs.push_back(oldDir);
        }
    for (const auto &f : newFiles)
        if (!oldFiles.count(f.first)) {
            names.push_back(f.first);
            dirs.push_back(newDir);
        }
    size_t a, b;
    if (FindPathClash(names, a, b)) {
        error = ClashMessage(names[a], dirs[a], names[b], dirs[b]);
        return false;
    }
    return true;
}

// Reads the whole file into memory; an empty file gives an empty vector and is no error.
bool Load(const fs::path &path, std::vector<uint8_t> &data, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = "cannot read " + path.u8string();
        return false;
    }
    return true;
}

}  // namespace

// `patch` is written only on success, while `stats` is added to as the work goes and may hold
// partial counts after a failure.
bool BuildPatchFromDirectories(const std::string &oldDir, const std::string &newDir, std::vector<uint8_t> &patch,
                               BuildStats &stats, std::string &error, const BuildProgress &progress)
{
    std::map<std::string, fs::path> oldFiles, newFiles;
    if (!ListFiles(oldDir, oldFiles, error) || !ListFiles(newDir, newFiles, error) ||
        !CheckNames(oldFiles, oldDir, newFiles, newDir, error))
        return false;
    std::vector<PatchEntry> entries;
    std::vector<std::vector<uint8_t>> payloads;
    // A file in both trees counts twice, once for each loop: 3 new and 2 old files give a total of
    // 5, reported as 0 to 4 and then 5 of 5 at the end.
    size_t total = newFiles.size() + oldFiles.size(), done = 0;
    size_t deletes = 0;
    for (const auto &f : oldFiles)
        deletes += newFiles.count(f.first) == 0;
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

    for (const auto &[rel, newPath] : newFiles) {
        progress(done++, total, rel);
        std::vector<uint8_t> neu, old;
        if (!Load(newPath, neu, error))
            return false;
        PatchEntry e;
        e.path = rel;
        e.newSize = neu.size();
        e.newHash = Sha256Of(neu.data(), neu.size());
        auto o = oldFiles.find(rel);
        if (o == oldFiles.end()) {
            e.op = kOpAdd;
            e.encoding = kEncFull;
            payloads.push_back(BuildFull(neu.data(), neu.size()));
            ++stats.added;
        } else {
            if (!Load(o->second, old, error))
                return false;
            // An unchanged file gets neither an entry nor a payload, so the two lists stay
            // aligned.
            if (old == neu) {
                ++stats.unchanged;
                continue;
            }
            e.op = kOpReplace;
            e.oldSize = old.size();
            e.oldHash = Sha256Of(old.data(), old.size());
            // The whole file compressed is the fallback when the versions
            // have little in common. Tried beside the delta, except on large
            // files whose delta is already small.
            constexpr size_t kAlwaysTryFull = 32u << 20;
            // The job reads `neu` by reference. That holds because `neu` is declared outside this
            // block and outlives the future, whose destructor waits for the job even if building
            // the delta throws.
            std::future<std::vector<uint8_t>> fullJob;
            if (neu.size() <= kAlwaysTryFull)
                fullJob = std::async(std::launch::async, [&neu] { return BuildFull(neu.data(), neu.size()); });
            std::vector<uint8_t> delta = BuildDelta(old.data(), old.size(), neu.data(), neu.size());
            std::vector<uint8_t> full;
            // Above 32 MiB the full coding is tried only when the delta exceeds a sixteenth of the
            // new size: for a 64 MiB file, when it is over 4 MiB.
            if (fullJob.valid())
                full = fullJob.get();
            else if (delta.size() > neu.size() / 16)
                full = BuildFull(neu.data(), neu.size());
            // An empty `full` means it was not tried, so the delta is taken. On equal sizes the
            // full coding wins, which needs no old file to decode. The choice is made before
            // either buffer is moved from.
            e.encoding = full.empty() || delta.size() < full.size() ? kEncDelta : kEncFull;
            payloads.push_back(e.encoding == kEncDelta ? std::move(delta) : std::move(full));
            ++stats.replaced;
        }
        entries.push_back(std::move(e));
        // Deletions are appended only later, but are counted in already, so the limit is hit as
        // soon as the final count is sure to pass it.
        if (tooMany(entries.size() + deletes))
            return false;
    }
    for (const auto &[rel, oldPath] : oldFiles) {
        progress(done++, total, rel);
        if (newFiles.count(rel))
            continue;
        // The content is loaded only for its size and hash, which identify the old version in the
        // entry.
        std::vector<uint8_t> old;
        if (!Load(oldPath, old, error))
            return false;
        PatchEntry e;
        e.op = kOpDelete;
        e.encoding = kEncNone;
        e.path = rel;
        e.oldSize = old.size();
        e.oldHash = Sha256Of(old.data(), old.size());
        entries.push_back(std::move(e));
        // A deletion carries no data, but its empty payload keeps the indexes of both lists equal.
        payloads.emplace_back();
        ++stats.deleted;
    }
    progress(total, total, "");
    std::vector<uint8_t> built = WritePatch(std::move(entries), payloads);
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
