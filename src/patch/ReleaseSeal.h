// The release as the updater trusts it: release.sig beside the updater,
// signed with the key built into the updater, and the files it lists with
// their sizes and SHA-256 (docs/release-seal.md). Nothing of the update
// folder is used that this seal does not vouch for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SealCheck.h"

// The release this updater is: a seal of any other is refused.
extern const char kReleaseSealName[];

// What makes the update folder unusable: a result code (0: nothing) and the
// file to blame, empty when it is the folder itself.
struct ReleaseDamage {
    int result = 0;
    std::string file;
    bool Found() const { return result != 0; }
};

class CReleaseSeal {
public:
    // Takes the seal's bytes, as read once: damage naming release.sig when
    // they are not a seal of this release signed with `key`.
    ReleaseDamage Accept(const std::vector<uint8_t> &bytes, const SealPublicKey &key);
    bool Accepted() const { return m_accepted; }
    // The size the seal lists for `name`; false when it lists none (or no
    // seal was accepted).
    bool SealedSize(const std::string &name, uint64_t &size) const;
    // The SHA-256 the seal lists for `name`; false as for SealedSize.
    bool SealedHash(const std::string &name, Digest &sha256) const;
    // Nothing when `name` is listed with exactly this size and SHA-256.
    ReleaseDamage Match(const std::string &name, uint64_t size, const Digest &sha256) const;

private:
    ParsedSeal m_seal;
    bool m_accepted = false;
};

// The seal accepted at start-up, and what start-up found wrong with the
// update folder; the update says so rather than change anything.
extern CReleaseSeal g_releaseSeal;
extern ReleaseDamage g_releaseDamage;

// The files of the folder that the update uses after the engine: the
// chain's patch files, then the manifests.
std::vector<std::string> ReleaseFilesUsed();
