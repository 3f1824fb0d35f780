#include <gcrypt.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "Sha256.h"

namespace {

// Once per process, before the first digest. No secure memory: it guards
// keys, and a digest of files has none.
bool LibraryReady()
{
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

} // namespace

struct Sha256::State {
    gcry_md_hd_t md = nullptr;
};

Sha256::Sha256() : m_state(new State)
{
    if (!LibraryReady())
        throw std::runtime_error("libgcrypt is older than its header");
    // Opening a digest fails only for want of memory.
    if (gcry_md_open(&m_state->md, GCRY_MD_SHA256, 0) != 0)
        throw std::bad_alloc();
}

Sha256::~Sha256() { gcry_md_close(m_state->md); }

void Sha256::Update(const void *data, size_t size) { gcry_md_write(m_state->md, data, size); }

Digest Sha256::Final()
{
    Digest d{};
    const unsigned char *sum = gcry_md_read(m_state->md, GCRY_MD_SHA256);
    if (sum == nullptr)
        throw std::runtime_error("no SHA-256 digest");
    std::memcpy(d.data(), sum, d.size());
    gcry_md_reset(m_state->md);
    return d;
}

void Sha256::CopyFrom(const Sha256 &other)
{
    gcry_md_hd_t copy = nullptr;
    if (gcry_md_copy(&copy, other.m_state->md) != 0)
        throw std::bad_alloc();
    gcry_md_close(m_state->md);
    m_state->md = copy;
}
