/*
 * Implements Sha256 over an OpenSSL digest context, which each object owns from constructor to
 * destructor.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "Sha256.h"

struct Sha256::State {
    EVP_MD_CTX *ctx = nullptr;
};

Sha256::Sha256() : m_state(new State)
{
    m_state->ctx = EVP_MD_CTX_new();
    if (m_state->ctx == nullptr || EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_state->ctx); }

void Sha256::Update(const void *data, size_t size) { EVP_DigestUpdate(m_state->ctx, data, size); }

Digest Sha256::Final()
{
    Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_state->ctx, d.data(), &n);
    // Starts a new digest in the same context, so the object can take Update again after Final.
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
    return d;
}

void Sha256::CopyFrom(const Sha256 &other)
{
    // Copies into the context already held, so both objects keep their own and later updates stay
    // apart.
    if (EVP_MD_CTX_copy_ex(m_state->ctx, other.m_state->ctx) != 1)
        throw std::bad_alloc();
}
