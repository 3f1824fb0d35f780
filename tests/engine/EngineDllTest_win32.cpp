// The real PATCHW32.dll, bound by ordinal as the updater binds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EngineBinding.h"
#include "RunPatch.h"
#include "Trees.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Ids the engine passed to Recorder, in order. A plain function has no test object at hand, so
// they are global and SetUp clears them.
std::vector<int> s_ids;

// A non-null answer lets the engine go on, and the buffer is static because it must outlive the
// call. Null, as Stopper gives, cancels.
char *PATCH_STDCALL Recorder(int id, void *)
{
    static char goOn[] = "";
    s_ids.push_back(id);
    return goOn;
}

char *PATCH_STDCALL Stopper(int, void *) { return nullptr; }

class EngineDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The full path picks the DLL beside the test program, whatever the current directory is.
        // Binding comes first, as the tests call through g_pfnPatchEngine.
        ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"PATCHW32.dll").c_str()));
        oldTree = {{"vido32.exe", std::string(200000, 'v') + "6.0C"}, {"help/vido.hlp", "help 6"}};
        newTree = {{"vido32.exe", std::string(200000, 'v') + "Release 8"}, {"help/vido.hlp", "help 8"}};
        work = MakeTempDir("dll");
        auto patch = PatchBetween(oldTree, newTree);
        // The stream is a temporary, so the patch is flushed and closed at the end of this
        // statement, before the engine opens it.
        std::ofstream(fs::u8path(work + "/k78b.rtp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));
        dir = work + "/Vantrell Dir";
        WriteTree(dir, oldTree);
        // The current directory belongs to the whole process, and Run names the patch without a
        // folder, so it is changed here and put back in TearDown.
        GetCurrentDirectoryW(MAX_PATH, savedCwd);
        SetCurrentDirectoryW(fs::u8path(work).c_str());
        s_ids.clear();
    }
    void TearDown() override
    {
        // Windows refuses to delete a process's current directory, so it is left before the tree
        // is removed.
        SetCurrentDirectoryW(savedCwd);
        RemoveTree(work);
    }
    int Run(const std::string &switches)
    {
        std::string windowsDir = fs::u8path(dir).make_preferred().string();
        std::string line = "\"k78b.rtp\" \"" + windowsDir + "\" " + switches;
        return g_pfnPatchEngine(line.c_str(), Recorder, 1);
    }

    Tree oldTree, newTree;
    std::string work, dir;
    wchar_t savedCwd[MAX_PATH];
};

}  // namespace

TEST_F(EngineDll, AppliesThePatchFromTheCurrentDirectory)
{
    ASSERT_EQ(kPatchOk, Run("/nob /nop /nos "));
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
    ASSERT_FALSE(s_ids.empty());
    EXPECT_EQ(8, s_ids.front());
    EXPECT_EQ(8, s_ids.back());
    EXPECT_EQ(kPatchOk, Run("/nob /nop /nos ")) << "already applied";
}

TEST_F(EngineDll, BacksUpWithTheBackupSwitch)
{
    ASSERT_EQ(kPatchOk, Run("/b /nop /nos "));
    // An indexed read of a missing name gives an empty text, so a backup that was not made fails
    // the comparisons.
    Tree after = ReadTree(dir);
    EXPECT_EQ(oldTree["vido32.exe"], after["backup/vido32.exe"]);
    EXPECT_EQ(oldTree["help/vido.hlp"], after["backup/help/vido.hlp"]);
}

TEST_F(EngineDll, RefusesWhatItDoesNotUnderstand)
{
    EXPECT_EQ(kPatchUnknownSwitch, Run("/nob /zap "));
    std::string line = "\"missing.rtp\" \"" + dir + "\" /nob /nop /nos ";
    EXPECT_EQ(kPatchFileUnreadable, g_pfnPatchEngine(line.c_str(), Recorder, 1));
    EXPECT_EQ(kPatchBadCommandLine, g_pfnPatchEngine("k78b.rtp", Recorder, 1));
    // One check after three refused runs: none of them may have touched the folder.
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
}

TEST_F(EngineDll, AFileInUseFailsTheStepAndChangesNothing)
{
    // Another program holds a file of the installation open without sharing.
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::string helper = (fs::path(exe).parent_path() / "hold_file.exe").string();
    std::string held = fs::u8path(dir + "/help/vido.hlp").make_preferred().string();
    std::string cmd = "\"" + helper + "\" \"" + held + "\" 30";
    // The pipe is made inheritable so that the helper can write to it. The read end is then taken
    // out, as only this process reads.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(helper.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    // With this copy open, ReadFile would wait forever if the helper ended without writing.
    CloseHandle(writeEnd);
    char buf[8] = {};
    DWORD got = 0;
    ReadFile(readEnd, buf, 4, &got, nullptr);  // "held": the file is open
    ASSERT_EQ(std::string("held"), std::string(buf, got));

    int r = Run("/nob /nop /nos ");
    // The helper is ended before r is judged. TerminateProcess does not wait, and until the
    // process is gone the file stays closed to ReadTree and the second Run.
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    EXPECT_EQ(kPatchFileInUse, r);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
    EXPECT_EQ(kPatchOk, Run("/nob /nop /nos ")) << "works once the file is free";
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
}

TEST_F(EngineDll, CancelStopsTheStepAndChangesNothing)
{
    std::string windowsDir = fs::u8path(dir).make_preferred().string();
    std::string line = "\"k78b.rtp\" \"" + windowsDir + "\" /nob /nop /nos ";
    EXPECT_EQ(kPatchCancelled, g_pfnPatchEngine(line.c_str(), Stopper, 1));
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
}

TEST(EngineDllDiskFull, AStepThatDoesNotFitChangesNothing)
{
    // A small drive that ./test mounts as root: an 8 MiB tmpfs.
    const char *drive = std::getenv("VANTRELL_DRIVE_SMALL");
    if (drive == nullptr)
        GTEST_SKIP() << "needs the small drive that ./test mounts as root";
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"PATCHW32.dll").c_str()));

    std::string work = MakeTempDir("diskfull");
    Tree oldTree = {{"vido32.exe", "6.0C"}, {"help/vido.hlp", std::string(100000, 'h')}};
    Tree newTree = oldTree;
    std::string big(12 << 20, '\0');
    uint32_t x = 1;
    for (char &c : big) {
        // The top byte is used because the low bits of such a generator repeat after short
        // periods, the lowest byte after 256 steps.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);  // does not compress: 12 MiB on disk
    }
    newTree["data/levels.dat"] = big;
    // An existing file changes too, so the failed step has something it must leave as it was.
    newTree["vido32.exe"] = "Release 8";
    auto patch = PatchBetween(oldTree, newTree);
    std::ofstream(fs::u8path(work + "/k78b.rtp"), std::ios::binary)
        .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));

    std::string dir = std::string(drive) + "\\Vantrell";
    // A run that was broken off may have left the folder on the drive.
    RemoveTree(dir);
    WriteTree(dir, oldTree);
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(fs::u8path(work).c_str());
    std::string line = "\"k78b.rtp\" \"" + dir + "\" /nob /nop /nos ";
    int r = g_pfnPatchEngine(line.c_str(), Recorder, 1);
    // Put back before the checks, since work cannot be removed while it is the current directory.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(kPatchDiskFull, r);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir))) << "every file as before, no temporary left";
    RemoveTree(dir);
    RemoveTree(work);
}
