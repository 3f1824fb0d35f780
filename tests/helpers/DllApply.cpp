// dll_apply PATCH DIR [/b]: applies PATCH to DIR through the real
// PATCHW32.dll beside this program, bound by ordinal as the updater binds it,
// and prints "RESULT CAUSE PATH" (cause and file from export ordinal 2).
#include <cstdio>
#include <string>

#include "EngineExports.h"

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return 2;
    const std::wstring dll = EngineBesideProgram();
    if (dll.empty())
        return 2;
    EngineExports engine;
    if (!LoadEngine(dll, engine) || engine.entry == nullptr || engine.lastFailure == nullptr)
        return 3;
    std::string line = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\" " + (argc == 4 ? argv[3] : "/nob");
    int result = engine.entry(line.c_str(), nullptr, 1);
    char path[1024];
    int cause = engine.lastFailure(path, sizeof path);
    std::printf("%d %d %s\n", result, cause, path);
    return 0;
}
