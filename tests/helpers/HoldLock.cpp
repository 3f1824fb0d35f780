// hold_lock DIR: takes DIR for one update, as the engine does, and prints the
// result ("0" once it holds it). Holding, it waits until its input ends, then
// lets go; killed, the system lets go for it.
#include <cstdio>
#include <memory>

#include "FileSystem.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::unique_ptr<FileTree> tree;
    int r = OpenNativeTree(argv[1], tree);
    if (r == 0)
        r = tree->Lock();
    std::printf("%d\n", r);
    std::fflush(stdout);
    if (r != 0)
        return 1;
    while (std::getchar() != EOF) {
    }
    return 0;
}
