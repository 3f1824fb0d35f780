// Writes the refused manifests into a folder: `make_bad_manifests DIR`.
#include <fstream>

#include "BadManifests.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    for (const BadManifest &b : MakeBadManifests()) {
        std::ofstream out(std::string(argv[1]) + "/" + b.name + ".vtm", std::ios::binary);
        out.write(reinterpret_cast<const char *>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
        if (!out)
            return 1;
    }
    return 0;
}
