// Apart from the signing and checking, so that a program that only checks
// seals (the updater) links none of the system generator's DLLs: each one it
// imports is looked for beside it first.
#include "RandomBytes.h"
#include "SealSign.h"

bool MakeSealKey(SealPrivateKey &privateKey, SealPublicKey &publicKey)
{
    // The system's generator, not libgcrypt's: on Windows libgcrypt first
    // gathers entropy by listing every handle of every process, which takes
    // Wine's server down when a process is starting at that moment.
    if (!RandomBytes(privateKey.data(), privateKey.size()))
        return false;
    return SealPublicKeyOf(privateKey, publicKey);
}
