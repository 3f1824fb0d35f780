// engine_host ENGINE PATCH DIR: starts as the updater does, the DLL search
// kept to the system folder, loads ENGINE (a full path) as the updater loads
// PATCHW32.dll and applies PATCH to DIR. The exit status is the engine's
// result; 100 when the search cannot be restricted, 101 when the engine
// cannot be loaded. It imports nothing the engine imports but kernel32 and
// msvcrt, so that each of the engine's other DLLs is looked for by its load.
#include <windows.h>

#include <string>

#include "DllSearch.h"
#include "EngineExports.h"

namespace {

std::wstring Wide(const char *s)
{
    std::wstring w(MAX_PATH * 2, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, &w[0], static_cast<int>(w.size()));
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    if (!RestrictLibrarySearch())
        return 100;
    EngineExports engine;
    if (!LoadEngine(Wide(argv[1]), engine) || engine.entry == nullptr)
        return 101;
    std::string line = std::string("\"") + argv[2] + "\" \"" + argv[3] + "\" /nob";
    return engine.entry(line.c_str(), nullptr, 1);
}
