// Writes the refused patch files into a folder: `make_bad_patches DIR`;
// `make_bad_patches --at-bounds DIR` writes instead a patch just at each
// bound of the index, which the reader accepts (seeds for the fuzz corpus).
#include <fstream>
#include <string>

#include "BadPatches.h"

namespace {

void Write(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--at-bounds") {
        for (const BoundPair &b : MakeBoundPairs())
            Write(std::string(argv[2]) + "/" + b.name + ".rtp", b.atBound);
        return 0;
    }
    if (argc != 2)
        return 2;
    for (const BadPatch &b : MakeBadPatches())
        Write(std::string(argv[1]) + "/" + b.name + ".rtp", b.bytes);
    return 0;
}
