/*
 * Keeps one parsed seal and answers lookups by file name from it; until Accept has succeeded,
 * lookups find nothing and Match reports damage.
 */
#include "ReleaseSeal.h"

#include "EngineOptions.h"
#include "PatchChain.h"
#include "ReleaseCheck.h"
#include "patch_result.h"

const char kReleaseSealName[] = "VantrellPatch-R8";

CReleaseSeal g_releaseSeal;
ReleaseDamage g_releaseDamage;

ReleaseDamage CReleaseSeal::Accept(const std::vector<uint8_t> &bytes, const SealPublicKey &key)
{
    m_accepted = false;
    ReleaseDamage d;
    d.result = AcceptSeal(bytes.data(), bytes.size(), key, kReleaseSealName, m_seal);
    if (d.Found())
        d.file = kSealFileName;
    // A refused seal also ends an earlier acceptance, so lookups never use a list left by a failed
    // Accept.
    m_accepted = !d.Found();
    return d;
}

bool CReleaseSeal::SealedSize(const std::string &name, uint64_t &size) const
{
    const SealEntry *e = m_accepted ? FindSealed(m_seal.list, name) : nullptr;
    if (e != nullptr)
        size = e->size;
    return e != nullptr;
}

bool CReleaseSeal::SealedHash(const std::string &name, Digest &sha256) const
{
    const SealEntry *e = m_accepted ? FindSealed(m_seal.list, name) : nullptr;
    if (e != nullptr)
        sha256 = e->sha256;
    return e != nullptr;
}

ReleaseDamage CReleaseSeal::Match(const std::string &name, uint64_t size, const Digest &sha256) const
{
    ReleaseDamage d;
    // With no accepted seal every file counts as damaged, whatever m_seal holds.
    d.result = m_accepted ? MatchSealed(m_seal.list, name, size, sha256) : kPatchNotAsSealed;
    if (d.Found())
        d.file = name;
    return d;
}

std::vector<std::string> ReleaseFilesUsed()
{
    std::vector<std::string> names;
    // CReleaseFiles::Open checks in this order and stops at the first damage, so a bad patch file
    // is reported before a bad manifest.
    for (const ChainStep &step : kChainSteps)
        names.push_back(PatchFileOf(step.name));
    for (const char *manifest : kReleaseManifestNames)
        names.push_back(manifest);
    return names;
}
