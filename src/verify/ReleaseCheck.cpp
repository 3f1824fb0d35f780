#include "ReleaseCheck.h"

#include <map>

#include "MbcsText.h"
#include "patch_result.h"

const char *const kReleaseManifestNames[2] = {"r8base.vtm", "r8pro.vtm"};

class HashCache {
public:
    explicit HashCache(InstallFiles &files) : m_files(files) {}

    // The digest of `path`, read once; false when it cannot be read.
    bool Get(const std::string &path, Digest &digest)
    {
        auto it = m_known.find(path);
        if (it == m_known.end()) {
            Known k;
            uint64_t bytes = 0;
            k.ok = m_files.Hash(path, k.digest, bytes);
            ++filesRead;
            bytesRead += bytes;
            it = m_known.emplace(path, k).first;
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
std::vector<EditionCheck> CheckEditions(const std::string &manifestDir, InstallFiles &files, HashCache &cache,
                                        const std::vector<std::string> &manifestNames)
{
    std::vector<EditionCheck> editions;
    for (const std::string &name : manifestNames) {
        EditionCheck check;
        check.manifestFile = name;
        std::string path = manifestDir;
        // Character-wise: in a double-byte code page a last byte 0x5C may be
        // half of a character.
        if (!path.empty() && path.back() != '/' && FindLastBackslash(path.c_str()) != static_cast<int>(path.size()) - 1)
            path += kPathSeparator;
        path += name;
        std::vector<uint8_t> bytes;
        check.readResult = ReadSmallFile(path, kManifestMaxBytes, bytes);
        if (check.readResult == kPatchOk)
            check.readResult = ReadReleaseManifest(bytes.data(), bytes.size(), check.manifest);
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

// Manifest paths compare as the patch format's paths do: ASCII letters
// without regard to case.
bool SamePath(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The files of its release that no other readable manifest has.
std::vector<std::string> OwnFiles(const std::vector<EditionCheck> &editions, size_t edition)
{
    std::vector<std::string> own;
    for (const ManifestEntry &e : editions[edition].manifest.entries) {
        if (e.state != kFilePresent)
            continue;
        bool shared = false;
        for (size_t j = 0; j < editions.size() && !shared; ++j) {
            if (j == edition || editions[j].readResult != kPatchOk)
                continue;
            for (const ManifestEntry &o : editions[j].manifest.entries)
                if (o.state == kFilePresent && SamePath(o.path, e.path))
                    shared = true;
        }
        if (!shared)
            own.push_back(e.path);
    }
    return own;
}

}  // namespace

ReleaseConfirmation ConfirmRelease(const std::string &manifestDir, const std::string &installDir,
                                   const std::vector<std::string> &manifestNames, int startEdition)
{
    ReleaseConfirmation c;
    std::unique_ptr<InstallFiles> files = OpenInstallFiles(installDir);
    HashCache cache(*files);
    c.editions = CheckEditions(manifestDir, *files, cache, manifestNames);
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
    StartingPoint s;
    std::unique_ptr<InstallFiles> files = OpenInstallFiles(installDir);
    HashCache cache(*files);
    s.editions = CheckEditions(manifestDir, *files, cache, manifestNames);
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
    return s;
}
