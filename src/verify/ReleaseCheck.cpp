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

ReleaseConfirmation ConfirmRelease(const std::string &manifestDir, const std::string &installDir,
                                   const std::vector<std::string> &manifestNames)
{
    ReleaseConfirmation c;
    std::unique_ptr<InstallFiles> files = OpenInstallFiles(installDir);
    HashCache cache(*files);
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
            check.findings = CheckAgainst(check.manifest, *files, cache);
        c.editions.push_back(std::move(check));
    }
    for (size_t i = 0; i < c.editions.size(); ++i) {
        const EditionCheck &e = c.editions[i];
        if (e.readResult != kPatchOk)
            continue;
        if (c.edition < 0 || e.findings.size() < c.editions[static_cast<size_t>(c.edition)].findings.size())
            c.edition = static_cast<int>(i);
    }
    c.confirmed = c.edition >= 0 && c.editions[static_cast<size_t>(c.edition)].findings.empty();
    c.filesRead = cache.filesRead;
    c.bytesRead = cache.bytesRead;
    return c;
}
