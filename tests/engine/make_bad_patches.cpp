// Writes the refused patch files into a folder: `make_bad_patches DIR`.
#include <fstream>

#include "BadPatches.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    for (const BadPatch &b : MakeBadPatches())
        std::ofstream(std::string(argv[1]) + "/" + b.name + ".rtp", std::ios::binary)
            .write(reinterpret_cast<const char *>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
    return 0;
}
