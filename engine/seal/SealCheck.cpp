/*
 * Accepts or refuses a parsed seal and then matches a file's measured size and hash against its
 * list, answering in result codes.
 */
#include "SealCheck.h"

#include "patch_result.h"

int AcceptSeal(const uint8_t *data, size_t size, const SealPublicKey &publicKey, const std::string &release,
               ParsedSeal &seal)
{
    // Form, signature, release, in that order: the release name is compared only once the
    // signature over it holds.
    if (int r = ParseSeal(data, size, seal))
        return r;
    if (!SealSignatureHolds(publicKey, seal.body, seal.signature))
        return kPatchSealForeign;
    // Signed, but for another release: its files are not this one's.
    if (!release.empty() && seal.list.release != release)
        return kPatchSealOtherRelease;
    return kPatchOk;
}

int MatchSealed(const SealList &list, const std::string &name, uint64_t size, const Digest &sha256)
{
    const SealEntry *e = FindSealed(list, name);
    if (e == nullptr || e->size != size || e->sha256 != sha256)
        return kPatchNotAsSealed;
    return kPatchOk;
}
