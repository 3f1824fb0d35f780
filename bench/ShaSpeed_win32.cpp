/*
 * Hashes through Windows CNG and offers that as the one other implementation. A single hash object
 * takes all the passes, so the digest covers the data repeated `passes` times, as the engine's
 * does.
 */
#include <windows.h>
#include <bcrypt.h>

#include "ShaSpeed.h"

namespace {

Digest WithCng(const std::vector<uint8_t> &data, size_t piece, size_t passes)
{
    Digest d{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A zero digest on failure, which the caller reports as a disagreement.
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return d;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        bool ok = true;
        // `piece` must divide the data's size, since each call hashes a full piece: 16 MiB in 64
        // KiB pieces takes 256 calls a pass.
        for (size_t p = 0; ok && p < passes; ++p)
            for (size_t at = 0; ok && at < data.size(); at += piece)
                ok = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), static_cast<ULONG>(piece), 0) == 0;
        if (!ok || BCryptFinishHash(hash, d.data(), static_cast<ULONG>(d.size()), 0) != 0)
            d = Digest{};
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return d;
}

}  // namespace

std::vector<NamedHash> OtherHashes() { return {{"Windows CNG (bcrypt)", WithCng}}; }
