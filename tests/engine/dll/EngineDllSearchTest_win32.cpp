// PATCHW32.dll loaded as the updater loads it, with a DLL of each name it
// imports or loads later planted beside it and in the current directory, and
// Wine told to prefer what it finds there as Windows would: none is loaded,
// and the patch still applies.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltPatches.h"
#include "PlantedDlls.h"
#include "ProgramPaths_win32.h"
#include "Trees.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// engine_host's exit status, or the planted DLL's.
DWORD RunHost(const std::string &cmdLine, const std::string &cwd)
{
    std::string exe = ProgramDir() + "\\engine_host.exe";
    // CreateProcessA takes a non-const command line, hence the copy. The program comes from `exe`,
    // so the first word of the command line is only the host's argv[0].
    std::string cmd = cmdLine;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi))
        return ~0u;
    // Bounded so that a hung host cannot block the test for ever; the code read after a timeout is
    // STILL_ACTIVE (259).
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = ~0u;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

}  // namespace

// Each DLL name gets its own run of the host, and the exit code tells whether the planted copy ran
// or the engine finished its work.
TEST(EngineDllSearch, NoDllPlantedBesideTheEngineOrInTheCurrentDirectoryIsLoaded)
{
    const std::string bin = ProgramDir();
    std::vector<std::string> names = ImportedDlls(bin + "\\PATCHW32.dll");
    // An import list read as empty would let the loop below pass without trying those names.
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "kernel32.dll")) << "the engine's imports are read";
    // A name already imported is not added again, so it is not run twice.
    for (const LaterLoadedDll &later : kLaterLoadedDlls)
        if (std::find(names.begin(), names.end(), later.name) == names.end())
            names.push_back(later.name);

    const Tree oldTree = {{"vido32.exe", std::string(100000, 'v') + "7"}, {"help/vido.hlp", "help 7"}};
    const Tree newTree = {{"vido32.exe", std::string(100000, 'v') + "Release 8"}, {"help/vido.hlp", "help 8"}};
    const std::vector<uint8_t> patch = PatchBetween(oldTree, newTree);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // New folders for each name, so that a DLL planted for one cannot affect the run for
        // another.
        const std::string work = MakeTempDir("dllsearch");
        const std::string release = WindowsPath(work + "/release"), cwd = WindowsPath(work + "/elsewhere");
        const std::string dir = work + "/Vantrell";
        WriteTree(dir, oldTree);
        ASSERT_TRUE(PlantDll(bin, release, name) && PlantDll(bin, cwd, name));
        ASSERT_TRUE(CopyFileA((bin + "\\PATCHW32.dll").c_str(), (release + "\\PATCHW32.dll").c_str(), FALSE));
        // The temporary stream is closed at the end of this statement, so the patch is fully
        // written before the host opens it.
        std::ofstream(release + "\\k78b.rtp", std::ios::binary)
            .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));

        DWORD code;
        {
            // The preference has to be set before the host starts, and its object lives only as
            // long as the run.
            PreferFoundDll prefer("engine_host.exe", name);
            ASSERT_TRUE(prefer.Set());
            code = RunHost("engine_host \"" + release + "\\PATCHW32.dll\" \"" + release + "\\k78b.rtp\" \"" +
                               WindowsPath(dir) + "\"",
                           cwd);
        }
        EXPECT_NE(PLANTED_DLL_EXIT, code) << "the planted " << name << " was loaded";
        // A planted DLL's exit code says nothing about the patch, so result and tree are compared
        // only without it. EXPECT, unlike ASSERT, lets the clean-up and the remaining names still
        // run.
        if (code != PLANTED_DLL_EXIT) {
            EXPECT_EQ(static_cast<DWORD>(kPatchOk), code) << "the engine's result";
            EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
        }
        RemoveTree(work);
    }
}
