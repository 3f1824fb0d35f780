#include "ReleaseCheck.h"

#include <algorithm>
#include <map>

#include "MbcsText.h"
#include "NameFold.h"
#include "patch_result.h"

const char *const kReleaseManifestNames[2] = {"r8base.vtm", "r8pro.vtm"};

class HashCache {
public:
    explicit HashCache(InstallFiles &files) : m_files(files) {}

    // The digest of `path`, read once whatever its letter case; false when it
    // cannot be read.
    bool Get(const std::string &path, Digest &digest)
    {
        const std::string key = FoldName(path);
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            Known k;
            uint64_t bytes = 0;
            k.ok = m_files.Hash(path, k.digest, bytes);
            ++filesRead;
            bytesRead += bytes;
            it = m_known.emplace(key, k).first;
        }
        digest = it->second.digest;
        return it->second.ok;
    }

    unsigned filesRead = 0;
    uint64_t bytesRead = 0;

private:
    struct Known {
        bool ok = false;
        Digest digest{};
    };
    InstallFiles &m_files;
    std::map<std::string, Known> m_known;
};

std::vector<Finding> CheckAgainst(const ReleaseManifest &manifest, InstallFiles &files, HashCache &cache)
{
    std::vector<Finding> findings;
    for (const ManifestEntry &e : manifest.entries) {
        if (!HoldsFor(manifest, e))
            continue;  // an earlier release's
        uint64_t size = 0;
        EntryKind kind = files.Stat(e.path, size);
        if (e.state == kFileAbsent) {
            if (kind == EntryKind::kUnknown)
                findings.push_back({e.path, FindingKind::kUnreadable});
            else if (kind != EntryKind::kAbsent)
                findings.push_back({e.path, FindingKind::kStillThere});
            continue;
        }
        switch (kind) {
        case EntryKind::kAbsent: findings.push_back({e.path, FindingKind::kMissing}); break;
        case EntryKind::kNotAFile: findings.push_back({e.path, FindingKind::kNotAFile}); break;
        case EntryKind::kUnknown: findings.push_back({e.path, FindingKind::kUnreadable}); break;
        case EntryKind::kFile: {
            // The size settles most differences without reading the file.
            if (size != e.size) {
                findings.push_back({e.path, FindingKind::kOtherVersion});
                break;
            }
            Digest d;
            if (!cache.Get(e.path, d))
                findings.push_back({e.path, FindingKind::kUnreadable});
            else if (d != e.hash)
                findings.push_back({e.path, FindingKind::kOtherVersion});
            break;
        }
        }
    }
    return findings;
}

namespace {

// Each manifest, read and checked against the installation.
std::vector<EditionCheck> CheckEditions(const std::vector<ManifestSource> &manifests, InstallFiles &files,
                                        HashCache &cache)
{
    std::vector<EditionCheck> editions;
    for (const ManifestSource &source : manifests) {
        EditionCheck check;
        check.manifestFile = source.name;
        check.readResult = source.readResult;
        if (check.readResult == kPatchOk)
            check.readResult = ReadReleaseManifest(source.bytes.data(), source.bytes.size(), check.manifest);
        if (check.readResult == kPatchOk)
            check.findings = CheckAgainst(check.manifest, files, cache);
        editions.push_back(std::move(check));
    }
    return editions;
}

// The closest edition: the fewest findings, the first on a tie.
int ClosestEdition(const std::vector<EditionCheck> &editions)
{
    int closest = -1;
    for (size_t i = 0; i < editions.size(); ++i) {
        if (editions[i].readResult != kPatchOk)
            continue;
        if (closest < 0 || editions[i].findings.size() < editions[static_cast<size_t>(closest)].findings.size())
            closest = static_cast<int>(i);
    }
    return closest;
}

// The files of its release that no other readable manifest has.
std::vector<std::string> OwnFiles(const std::vector<EditionCheck> &editions, size_t edition)
{
    std::vector<std::string> own;
    const ReleaseManifest &m = editions[edition].manifest;
    for (const ManifestEntry &e : m.entries) {
        if (e.state != kFilePresent || !HoldsFor(m, e))
            continue;
        const std::string key = FoldName(e.path);
        bool shared = false;
        for (size_t j = 0; j < editions.size() && !shared; ++j) {
            if (j == edition || editions[j].readResult != kPatchOk)
                continue;
            const ReleaseManifest &other = editions[j].manifest;
            for (const ManifestEntry &o : other.entries)
                if (o.state == kFilePresent && HoldsFor(other, o) && FoldName(o.path) == key)
                    shared = true;
        }
        if (!shared)
            own.push_back(e.path);
    }
    return own;
}

struct ReleaseMatch {
    int release = 0;
    std::vector<Finding> findings;  // what differs from it
};

// The release of `m` the installation is, or else the one it is closest to:
// the fewest files that differ, the higher release on a tie. A release is
// every file it has at its version and none of the edition's other files.
// Sizes first, for every release; files are read only for a release that
// can still be the one, each at most once (`cache`).
ReleaseMatch MatchRelease(const ReleaseManifest &m, InstallFiles &files, HashCache &cache)
{
    // Every file of the edition: the manifest's own release names them all,
    // present or absent (the reader sees to it).
    std::vector<const ManifestEntry *> all;
    std::map<std::string, size_t> index;
    for (const ManifestEntry &e : m.entries)
        if (HoldsFor(m, e) && index.emplace(FoldName(e.path), all.size()).second)
            all.push_back(&e);
    struct Seen {
        EntryKind kind = EntryKind::kAbsent;
        uint64_t size = 0;
    };
    std::vector<Seen> seen(all.size());
    for (size_t j = 0; j < all.size(); ++j)
        seen[j].kind = files.Stat(all[j]->path, seen[j].size);
    std::vector<size_t> at(m.entries.size(), all.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        auto it = index.find(FoldName(m.entries[i].path));
        if (it != index.end())
            at[i] = it->second;
    }

    // The files that differ from `release`; by size alone without `read`.
    auto compare = [&](int release, bool read, std::vector<Finding> *findings) {
        std::vector<const ManifestEntry *> expected(all.size(), nullptr);
        for (size_t i = 0; i < m.entries.size(); ++i)
            if (at[i] < all.size() && m.entries[i].state == kFilePresent && HoldsFor(m, m.entries[i], release))
                expected[at[i]] = &m.entries[i];
        unsigned differ = 0;
        for (size_t j = 0; j < all.size(); ++j) {
            const ManifestEntry *e = expected[j];
            const Seen &s = seen[j];
            FindingKind kind = FindingKind::kOtherVersion;
            bool differs = true;
            if (e == nullptr) {
                differs = s.kind != EntryKind::kAbsent;
                kind = s.kind == EntryKind::kUnknown ? FindingKind::kUnreadable : FindingKind::kStillThere;
            } else if (s.kind == EntryKind::kAbsent) {
                kind = FindingKind::kMissing;
            } else if (s.kind == EntryKind::kNotAFile) {
                kind = FindingKind::kNotAFile;
            } else if (s.kind == EntryKind::kUnknown) {
                kind = FindingKind::kUnreadable;
            } else if (s.size == e->size) {
                Digest d;
                if (!read)
                    differs = false;
                else if (!cache.Get(all[j]->path, d))
                    kind = FindingKind::kUnreadable;
                else
                    differs = d != e->hash;
            }
            if (differs) {
                ++differ;
                if (findings != nullptr)
                    findings->push_back({all[j]->path, kind});
            }
        }
        return differ;
    };

    std::vector<int> releases = m.earlier;
    releases.push_back(m.release);
    std::vector<std::pair<unsigned, int>> bySize;
    for (int r : releases)
        bySize.emplace_back(compare(r, false, nullptr), r);
    // The fewest differences by size first, the higher release first on a tie.
    std::sort(bySize.begin(), bySize.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    ReleaseMatch best;
    unsigned bestDiffer = 0;
    for (const auto &[atLeast, r] : bySize) {
        // What differs by size differs: a release that cannot do better is
        // not read for.
        if (best.release != 0 && (atLeast > bestDiffer || (atLeast == bestDiffer && r < best.release)))
            continue;
        std::vector<Finding> findings;
        unsigned differ = compare(r, true, &findings);
        if (best.release == 0 || differ < bestDiffer || (differ == bestDiffer && r > best.release)) {
            best.release = r;
            best.findings = std::move(findings);
            bestDiffer = differ;
        }
    }
    return best;
}

}  // namespace

std::vector<ManifestSource> ReadManifests(const std::string &manifestDir, const std::vector<std::string> &manifestNames)
{
    std::vector<ManifestSource> manifests;
    for (const std::string &name : manifestNames) {
        ManifestSource source;
        source.name = name;
        std::string path = manifestDir;
        // Character-wise: in a double-byte code page a last byte 0x5C may be
        // half of a character.
        if (!path.empty() && path.back() != '/' && FindLastBackslash(path.c_str()) != static_cast<int>(path.size()) - 1)
            path += kPathSeparator;
        path += name;
        source.readResult = ReadSmallFile(path, kManifestMaxBytes, source.bytes);
        manifests.push_back(std::move(source));
    }
    return manifests;
}

ReleaseConfirmation ConfirmRelease(const std::string &manifestDir, const std::string &installDir,
                                   const std::vector<std::string> &manifestNames, int startEdition)
{
    return ConfirmRelease(ReadManifests(manifestDir, manifestNames), installDir, startEdition);
}

ReleaseConfirmation ConfirmRelease(const std::vector<ManifestSource> &manifests, const std::string &installDir,
                                   int startEdition)
{
    ReleaseConfirmation c;
    std::unique_ptr<InstallFiles> files = OpenInstallFiles(installDir);
    HashCache cache(*files);
    c.editions = CheckEditions(manifests, *files, cache);
    // The edition found before the update decides: a Pro installation far
    // from Release 8 may have fewer files unlike the base edition's.
    if (startEdition >= 0 && static_cast<size_t>(startEdition) < c.editions.size() &&
        c.editions[static_cast<size_t>(startEdition)].readResult == kPatchOk) {
        c.edition = startEdition;
        c.judgedByStart = true;
    } else {
        c.edition = ClosestEdition(c.editions);
    }
    c.confirmed = c.edition >= 0 && c.editions[static_cast<size_t>(c.edition)].findings.empty();
    c.filesRead = cache.filesRead;
    c.bytesRead = cache.bytesRead;
    return c;
}

StartingPoint FindStartingPoint(const std::string &manifestDir, const std::string &installDir,
                                const std::vector<std::string> &manifestNames)
{
    return FindStartingPoint(ReadManifests(manifestDir, manifestNames), installDir);
}

StartingPoint FindStartingPoint(const std::vector<ManifestSource> &manifests, const std::string &installDir)
{
    StartingPoint s;
    std::unique_ptr<InstallFiles> files = OpenInstallFiles(installDir);
    HashCache cache(*files);
    s.editions = CheckEditions(manifests, *files, cache);
    // By the files that only one edition has (Pro's own library): the
    // edition whose own files are there; failing that, the one edition that
    // has no files of its own, when no other edition's are there. A
    // manifest that holds in full says nothing of the files it does not name.
    std::vector<int> found, withoutOwn, whole;
    std::vector<std::string> evidence;
    for (size_t i = 0; i < s.editions.size(); ++i) {
        if (s.editions[i].readResult != kPatchOk)
            continue;
        if (s.editions[i].findings.empty())
            whole.push_back(static_cast<int>(i));
        std::vector<std::string> own = OwnFiles(s.editions, i);
        if (own.empty())
            withoutOwn.push_back(static_cast<int>(i));
        for (const std::string &path : own) {
            uint64_t size = 0;
            if (files->Stat(path, size) == EntryKind::kFile) {
                found.push_back(static_cast<int>(i));
                evidence.push_back(path);
                break;
            }
        }
    }
    if (found.size() == 1) {
        s.edition = found[0];
        s.evidence = evidence[0];
    } else if (found.empty() && withoutOwn.size() == 1) {
        s.edition = withoutOwn[0];
    } else if (found.size() > 1) {
        s.conflicting = evidence;
    } else if (whole.size() == 1) {
        s.edition = whole[0];
    }
    s.release8 = s.edition >= 0 && s.editions[static_cast<size_t>(s.edition)].findings.empty();
    if (s.edition >= 0) {
        const ReleaseManifest &m = s.editions[static_cast<size_t>(s.edition)].manifest;
        ReleaseMatch match = MatchRelease(m, *files, cache);
        // A manifest of its own release alone tells only whether it is that.
        if (match.findings.empty() || !m.earlier.empty()) {
            s.release = match.release;
            s.exact = match.findings.empty();
            s.differences = std::move(match.findings);
        }
    }
    s.filesRead = cache.filesRead;
    s.bytesRead = cache.bytesRead;
    return s;
}
