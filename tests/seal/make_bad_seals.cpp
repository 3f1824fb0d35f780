// Writes the refused seals into a folder, `make_bad_seals DIR`, or the
// seals at the reader's bounds, `make_bad_seals --good DIR` (the fuzz
// corpus's seeds).
#include <fstream>
#include <string>

#include "BadSeals.h"

int main(int argc, char **argv)
{
    bool good = argc == 3 && std::string(argv[1]) == "--good";
    if (argc != 2 && !good)
        return 2;
    std::string dir = argv[argc - 1];
    for (const SealCase &c : good ? MakeGoodSeals() : MakeBadSeals()) {
        std::ofstream out(dir + "/" + c.name + ".sig", std::ios::binary);
        out << c.text;
        if (!out)
            return 1;
    }
    return 0;
}
