#include <gcrypt.h>

#include <cstring>

#include "SealSign.h"

namespace {

// Once per process. Another part of the program may have made libgcrypt
// ready already (the SHA-256 of the Windows build): then it stays as it is.
bool LibraryReady()
{
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            // No secure memory: it would need privileges to lock pages, and
            // the one private key is the release engineer's, on their machine.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return ready;
}

struct Sexp {
    gcry_sexp_t s = nullptr;
    ~Sexp() { gcry_sexp_release(s); }
};

// The value of the token `name` in `sexp`, `out.size()` bytes long; a value
// given shorter (leading zeros left out) is padded; one of 33 bytes with the
// compressed-point prefix 0x40 loses it.
template <size_t N> bool TokenBytes(gcry_sexp_t sexp, const char *name, std::array<uint8_t, N> &out)
{
    Sexp token;
    token.s = gcry_sexp_find_token(sexp, name, 0);
    if (token.s == nullptr)
        return false;
    size_t length = 0;
    const char *data = gcry_sexp_nth_data(token.s, 1, &length);
    if (data == nullptr)
        return false;
    if (length == N + 1 && static_cast<uint8_t>(data[0]) == 0x40) {
        ++data;
        --length;
    }
    if (length > N)
        return false;
    out.fill(0);
    std::memcpy(out.data() + (N - length), data, length);
    return true;
}

}  // namespace

bool SealPublicKeyOf(const SealPrivateKey &privateKey, SealPublicKey &publicKey)
{
    if (!LibraryReady())
        return false;
    Sexp key;
    if (gcry_sexp_build(&key.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        static_cast<int>(privateKey.size()), privateKey.data()) != 0)
        return false;
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, key.s, nullptr) != 0)
        return false;
    // The public point in its 32-byte EdDSA encoding, computed from d.
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
    bool ok = false;
    if (q != nullptr) {
        unsigned int bits = 0;
        const void *data = gcry_mpi_get_opaque(q, &bits);
        if (data != nullptr && bits == 8 * publicKey.size()) {
            std::memcpy(publicKey.data(), data, publicKey.size());
            ok = true;
        }
        gcry_mpi_release(q);
    }
    gcry_ctx_release(ctx);
    return ok;
}

bool SignSealBody(const SealPrivateKey &privateKey, const std::string &body, SealSignature &signature)
{
    SealPublicKey publicKey;
    if (!SealPublicKeyOf(privateKey, publicKey))
        return false;
    Sexp key, data, sig;
    if (gcry_sexp_build(&key.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                        static_cast<int>(publicKey.size()), publicKey.data(), static_cast<int>(privateKey.size()),
                        privateKey.data()) != 0)
        return false;
    if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(body.size()), body.data()) != 0)
        return false;
    if (gcry_pk_sign(&sig.s, data.s, key.s) != 0)
        return false;
    std::array<uint8_t, 32> r, s;
    if (!TokenBytes(sig.s, "r", r) || !TokenBytes(sig.s, "s", s))
        return false;
    std::memcpy(signature.data(), r.data(), 32);
    std::memcpy(signature.data() + 32, s.data(), 32);
    // What was signed must hold: a fault in the signing is not shipped.
    return SealSignatureHolds(publicKey, body, signature);
}

bool SealSignatureHolds(const SealPublicKey &publicKey, const std::string &body, const SealSignature &signature)
{
    if (!LibraryReady())
        return false;
    Sexp key, data, sig;
    if (gcry_sexp_build(&key.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(publicKey.size()), publicKey.data()) != 0)
        return false;
    if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(body.size()), body.data()) != 0)
        return false;
    if (gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32) != 0)
        return false;
    return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}
