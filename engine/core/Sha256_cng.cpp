/*
 * Computes SHA-256 through Windows CNG, with a provider handle kept for the object's life and a
 * hash handle that Final replaces for the next message.
 */
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "Sha256.h"

struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_state(new State)
{
    if (BCryptOpenAlgorithmProvider(&m_state->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(m_state->alg, &m_state->hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::bad_alloc();
}

Sha256::~Sha256()
{
    // The hash goes before the provider it was created from.
    if (m_state->hash)
        BCryptDestroyHash(m_state->hash);
    if (m_state->alg)
        BCryptCloseAlgorithmProvider(m_state->alg, 0);
}

void Sha256::Update(const void *data, size_t size)
{
    BCryptHashData(m_state->hash, static_cast<PUCHAR>(const_cast<void *>(data)), static_cast<ULONG>(size), 0);
}

Digest Sha256::Final()
{
    Digest d{};
    BCryptFinishHash(m_state->hash, d.data(), static_cast<ULONG>(d.size()), 0);
    // A finished CNG hash of this kind takes no more data, so a new one replaces it. The null
    // keeps the destructor from destroying the old handle again should creation fail.
    BCryptDestroyHash(m_state->hash);
    m_state->hash = nullptr;
    BCryptCreateHash(m_state->alg, &m_state->hash, nullptr, 0, nullptr, 0, 0);
    return d;
}
