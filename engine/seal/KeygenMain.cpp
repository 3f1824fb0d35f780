// sealkeygen PRIVATE PUBLIC: a new key pair of the release seal, for a build
// given no release key (cmake/SealKey.cmake).
#include <cstdio>

#include "SealKeyFile.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sealkeygen PRIVATE PUBLIC\n");
        return 2;
    }
    SealPrivateKey privateKey;
    SealPublicKey publicKey;
    std::string error;
    if (!MakeSealKey(privateKey, publicKey)) {
        std::fprintf(stderr, "sealkeygen: no key could be made\n");
        return 1;
    }
    if (!WriteSealKeyFiles(argv[1], argv[2], privateKey, publicKey, error)) {
        std::fprintf(stderr, "sealkeygen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
