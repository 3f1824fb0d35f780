// dll_peak PATCH DIR: applies PATCH to DIR through PATCHW32.dll beside this
// program, bound by ordinal as the updater binds it, and prints
// "RESULT SECONDS PEAK_KIB BEFORE_KIB LONGEST_GAP_MS PRIVATE_PEAK_KIB": the
// process's peak working set, its working set before the call, the longest
// time the engine went without calling back, and the most memory of its own
// (private: not the old files' pages mapped in views) the process held at
// any callback beyond what it held before the call.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "EngineExports.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_last;
Clock::duration g_gap{};
size_t g_privatePeak = 0;

// The commit charge: the process's private memory.
size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c.PagefileUsage;
}

char *PATCH_STDCALL Callback(int, void *)
{
    const size_t held = PrivateBytes();
    if (held > g_privatePeak)
        g_privatePeak = held;
    Clock::time_point now = Clock::now();
    if (now - g_last > g_gap)
        g_gap = now - g_last;
    g_last = now;
    static char go[] = "";
    return go;
}

size_t WorkingSet(bool peak)
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return (peak ? c.PeakWorkingSetSize : c.WorkingSetSize) >> 10;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::wstring dll = EngineBesideProgram();
    if (dll.empty())
        return 2;
    EngineExports engine;
    if (!LoadEngine(dll, engine) || engine.entry == nullptr)
        return 3;
    std::string line = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\" /nob";
    size_t before = WorkingSet(false);
    const size_t privateBefore = PrivateBytes();
    Clock::time_point start = Clock::now();
    g_last = start;
    int result = engine.entry(line.c_str(), Callback, 1);
    Clock::time_point end = Clock::now();
    Callback(0, nullptr);
    std::printf("%d %.3f %zu %zu %.1f %zu\n", result, std::chrono::duration<double>(end - start).count(),
                WorkingSet(true), before, std::chrono::duration<double, std::milli>(g_gap).count(), (g_privatePeak > privateBefore ? g_privatePeak - privateBefore : 0) >> 10);
    return 0;
}
