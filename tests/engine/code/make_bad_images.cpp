// Writes the files the code layer must take as just bytes into a folder:
// `make_bad_images DIR` (tests/engine/code/bad-images); `make_bad_images --corpus
// DIR` writes instead the hand-made images it reads (tests/fuzz/code-corpus).
#include <string>

#include "BadImages.h"
#include "HandImages.h"
#include "WriteBytes.h"

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--corpus") {
        for (const HandImage &h : MakeHandImages())
            WriteBytes(std::string(argv[2]) + "/" + h.name + ".bin", h.image.bytes);
        for (const BadImage &b : MakeNoiseImages())
            WriteBytes(std::string(argv[2]) + "/" + b.name + ".bin", b.bytes);
        return 0;
    }
    if (argc != 2)
        return 2;
    for (const BadImage &b : MakeBadImages())
        WriteBytes(std::string(argv[1]) + "/" + b.name + ".bin", b.bytes);
    return 0;
}
