// Writes the refused patch files into a folder: `make_bad_patches DIR`;
// `make_bad_patches --at-bounds DIR` writes instead a patch just at each
// bound of the index, which the reader accepts (seeds for the fuzz corpus).
#include <string>

#include "BadPatches.h"
#include "WriteBytes.h"

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--at-bounds") {
        for (const BoundPair &b : MakeBoundPairs())
            WriteBytes(std::string(argv[2]) + "/" + b.name + ".rtp", b.atBound);
        return 0;
    }
    if (argc != 2)
        return 2;
    for (const BadPatch &b : MakeBadPatches())
        WriteBytes(std::string(argv[1]) + "/" + b.name + ".rtp", b.bytes);
    return 0;
}
