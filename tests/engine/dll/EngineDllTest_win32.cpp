// The real PATCHW32.dll, bound by ordinal as the updater binds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BuiltPatches.h"
#include "EngineBinding.h"
#include "EngineExports.h"
#include "FileSystem.h"
#include "FromLinux.h"
#include "JournalKey.h"
#include "ProgramPaths_win32.h"
#include "RunPatch.h"
#include "Sha256.h"
#include "Trees.h"
#include "patch_result.h"
#include "patchw32.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> s_ids;

char *PATCH_STDCALL Recorder(int id, void *)
{
    static char goOn[] = "";
    s_ids.push_back(id);
    return goOn;
}

char *PATCH_STDCALL Stopper(int, void *) { return nullptr; }

// Ordinal 2 or 4 called on buffers of every size about its text's, guard
// bytes on both sides: the text as far as it fits and a NUL, never a byte
// outside, and the same answer whatever the size.
void ExpectGuardedCopies(int (PATCH_STDCALL *call)(char *, int), const std::string &text, int answer)
{
    const int n = static_cast<int>(text.size());
    const unsigned char kGuard = 0xa5;
    const size_t kSide = 16;
    for (int size : {n + 1, n, n - 1, 1, 0}) {
        const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
        std::vector<unsigned char> area(kSide + room + kSide, kGuard);
        char *buffer = reinterpret_cast<char *>(&area[kSide]);
        EXPECT_EQ(answer, call(buffer, size)) << "size " << size;
        for (size_t i = 0; i < kSide; ++i) {
            EXPECT_EQ(kGuard, area[i]) << "size " << size << ": the byte " << kSide - i << " before";
            EXPECT_EQ(kGuard, area[kSide + room + i]) << "size " << size << ": the byte " << i << " past";
        }
        if (size > 0) {
            EXPECT_EQ(text.substr(0, room - 1), std::string(buffer)) << "size " << size;
        }
    }
    EXPECT_EQ(answer, call(nullptr, 64)) << "no buffer";
}

class EngineDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"PATCHW32.dll").c_str()));
        oldTree = {{"vido32.exe", std::string(200000, 'v') + "6.0C"}, {"help/vido.hlp", "help 6"}};
        newTree = {{"vido32.exe", std::string(200000, 'v') + "Release 8"}, {"help/vido.hlp", "help 8"}};
        work = MakeTempDir("dll");
        auto patch = PatchBetween(oldTree, newTree);
        std::ofstream(fs::u8path(work + "/k78b.rtp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));
        dir = work + "/Vantrell Dir";
        WriteTree(dir, oldTree);
        GetCurrentDirectoryW(MAX_PATH, savedCwd);
        SetCurrentDirectoryW(fs::u8path(work).c_str());
        s_ids.clear();
    }
    void TearDown() override
    {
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
    CloseHandle(writeEnd);
    char buf[8] = {};
    DWORD got = 0;
    ReadFile(readEnd, buf, 4, &got, nullptr);  // "held": the file is open
    ASSERT_EQ(std::string("held"), std::string(buf, got));

    int r = Run("/nob /nop /nos ");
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

TEST_F(EngineDll, TheFileThatStoppedAStepFitsTheCallersBufferAndNoMore)
{
    WriteTree(dir, {{"help/vido.hlp", "neither version"}});
    ASSERT_EQ(kPatchDoesNotApply, Run("/nob /nop /nos "));
    ExpectGuardedCopies(g_pfnPatchLastFailure, "help\\vido.hlp", kPatchDoesNotApply);
}

TEST_F(EngineDll, CancelStopsTheStepAndChangesNothing)
{
    std::string windowsDir = fs::u8path(dir).make_preferred().string();
    std::string line = "\"k78b.rtp\" \"" + windowsDir + "\" /nob /nop /nos ";
    EXPECT_EQ(kPatchCancelled, g_pfnPatchEngine(line.c_str(), Stopper, 1));
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
}

// Ordinal 6 tells what the last call of ordinal 1 on the thread changed: the
// files of a step applied, none of one whose files were new already, -1 for
// a call that failed or was cancelled and on a thread with no call yet.
TEST_F(EngineDll, TellsWhatTheLastCallChanged)
{
    ASSERT_NE(nullptr, g_pfnPatchLastChange);
    int fresh = 0;
    std::thread([&] { fresh = g_pfnPatchLastChange(); }).join();
    EXPECT_EQ(-1, fresh) << "no call on that thread";

    ASSERT_EQ(kPatchOk, Run("/nob /nop /nos "));
    EXPECT_EQ(2, g_pfnPatchLastChange());
    ASSERT_EQ(kPatchOk, Run("/nob /nop /nos "));
    EXPECT_EQ(0, g_pfnPatchLastChange()) << "already applied";
    ASSERT_EQ(kPatchOk, Run("/b /nop /nos "));
    EXPECT_EQ(0, g_pfnPatchLastChange()) << "already applied, nothing to back up";
    int other = 0;
    std::thread([&] { other = g_pfnPatchLastChange(); }).join();
    EXPECT_EQ(-1, other) << "per thread";

    EXPECT_EQ(kPatchUnknownSwitch, Run("/nob /zap "));
    EXPECT_EQ(-1, g_pfnPatchLastChange());

    WriteTree(dir, {{"vido32.exe", oldTree["vido32.exe"]}});
    ASSERT_EQ(kPatchOk, Run("/b /nop /nos "));
    EXPECT_EQ(1, g_pfnPatchLastChange()) << "the file that was old; its backup copy is no file of the step";

    WriteTree(dir, oldTree);
    std::string windowsDir = fs::u8path(dir).make_preferred().string();
    std::string line = "\"k78b.rtp\" \"" + windowsDir + "\" /nob /nop /nos ";
    ASSERT_EQ(kPatchCancelled, g_pfnPatchEngine(line.c_str(), Stopper, 1));
    EXPECT_EQ(-1, g_pfnPatchLastChange());
    EXPECT_EQ(kPatchDoesNotApply, (WriteTree(dir, {{"help/vido.hlp", "help by hand"}}), Run("/nob /nop /nos ")));
    EXPECT_EQ(-1, g_pfnPatchLastChange());
}

// The SHA-256 the updater checked the patch file against (ordinal 5) binds
// the next call on the thread: another valid patch in the file's place (one
// that adds a DLL too) is refused with 62 and changes nothing, and no file
// of the directory is blamed; a hash given for another patch file refuses
// the call (10); each call takes the hash, so the next one is bound by none;
// the file checked applies.
TEST_F(EngineDll, TheHashGivenForThePatchBindsTheNextCall)
{
    ASSERT_NE(nullptr, g_pfnPatchExpect);
    const fs::path patchPath = fs::u8path(work + "/k78b.rtp");
    const std::vector<uint8_t> sealedPatch = PatchBetween(oldTree, newTree);
    const Digest sealed = Sha256Of(sealedPatch.data(), sealedPatch.size());
    auto place = [&patchPath](const std::vector<uint8_t> &bytes) {
        std::ofstream(patchPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    Tree evil = newTree;
    evil["evil.dll"] = "MZ evil";
    place(PatchBetween(oldTree, evil));
    ASSERT_EQ(kPatchOk, g_pfnPatchExpect("k78b.rtp", sealed.data()));
    EXPECT_EQ(kPatchChangedAfterCheck, Run("/nob /nop /nos "));
    char file[260] = "x";
    EXPECT_EQ(kPatchChangedAfterCheck, g_pfnPatchLastFailure(file, sizeof file));
    EXPECT_STREQ("", file);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));

    place(sealedPatch);
    ASSERT_EQ(kPatchOk, g_pfnPatchExpect("k78a.rtp", sealed.data()));
    EXPECT_EQ(kPatchBadCommandLine, Run("/nob /nop /nos "));
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
    EXPECT_EQ(kPatchBadCommandLine, g_pfnPatchExpect(nullptr, sealed.data()));
    EXPECT_EQ(kPatchBadCommandLine, g_pfnPatchExpect("k78b.rtp", nullptr));
    ASSERT_EQ(kPatchOk, g_pfnPatchExpect("k78b.rtp", sealed.data()));
    EXPECT_EQ(kPatchOk, Run("/nob /nop /nos "));
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
    EXPECT_EQ(kPatchOk, Run("/nob /nop /nos ")) << "bound by no hash: already applied";
}

namespace {

// Once the step begins to stage (its first file named), a Linux process
// rewrites the patch through a second name of it.
std::string s_rewriteIn;
bool s_rewritten = false;

char *PATCH_STDCALL RewritingCallback(int id, void *)
{
    static char goOn[] = "";
    if (id == 7 && !s_rewritten)
        s_rewritten = FromLinux(s_rewriteIn, "cat other.rtp > link.rtp");
    return goOn;
}

}  // namespace

// The patch rewritten while its step stages, by a program that sharing
// modes do not bind (under Wine a Linux process, through a hard link), with
// another valid patch: blocks the step reads after that are not as its
// checksum pass read them, so the step fails with 62, blames no file of the
// directory and is rolled back. More blocks than the step decodes ahead.
TEST_F(EngineDll, APatchRewrittenWhileItsStepStagesChangesNothing)
{
    std::mt19937 rng(62);
    std::string big(24u << 20, '\0');
    for (char &c : big)
        c = static_cast<char>(rng());
    Tree to = newTree, other = newTree;
    to["data/levels.dat"] = big;
    other["data/levels.dat"] = big;
    other["evil.dll"] = "MZ evil";
    const auto write = [this](const char *name, const std::vector<uint8_t> &bytes) {
        std::ofstream(fs::u8path(work + "/" + name), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("k78b.rtp", PatchBetween(oldTree, to));
    write("other.rtp", PatchBetween(oldTree, other));
    ASSERT_TRUE(FromLinux(work, "ln k78b.rtp link.rtp")) << "a second name of the patch, made from Linux";
    s_rewriteIn = work;
    s_rewritten = false;
    std::string line = "\"k78b.rtp\" \"" + fs::u8path(dir).make_preferred().string() + "\" /nob /nop /nos ";
    EXPECT_EQ(kPatchChangedAfterCheck, g_pfnPatchEngine(line.c_str(), RewritingCallback, 1));
    EXPECT_TRUE(s_rewritten) << "rewritten while the step staged";
    char file[260] = "x";
    EXPECT_EQ(kPatchChangedAfterCheck, g_pfnPatchLastFailure(file, sizeof file));
    EXPECT_STREQ("", file);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir)));
}

namespace {

// Calls of PATCHW32.dll into the system, seen by putting our own functions in
// its import table for as long as it lives.
class ImportHook {
public:
    ImportHook(const char *dll, const char *function, void *replacement)
    {
        auto *base = reinterpret_cast<uint8_t *>(GetModuleHandleW(L"PATCHW32.dll"));
        if (base == nullptr)
            return;
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name;
             ++d) {
            if (_stricmp(reinterpret_cast<const char *>(base + d->Name), dll) != 0)
                continue;
            auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
            auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0) {
                    m_slot = reinterpret_cast<void **>(&slots->u1.Function);
                    m_original = Swap(replacement);
                }
            }
        }
    }
    ~ImportHook()
    {
        if (m_slot != nullptr)
            Swap(m_original);
    }
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;

    // Null when the DLL does not import it.
    void *Original() const { return m_original; }

private:
    void *Swap(void *to)
    {
        DWORD was;
        VirtualProtect(m_slot, sizeof *m_slot, PAGE_READWRITE, &was);
        void *before = *m_slot;
        *m_slot = to;
        VirtualProtect(m_slot, sizeof *m_slot, was, &was);
        return before;
    }

    void **m_slot = nullptr;
    void *m_original = nullptr;
};

// What the engine's reads and writes cost, seen from its imports: the bytes
// it read of one file (by its volume and file number, whatever its name
// becomes), and its calls that hand the system an OVERLAPPED as their
// completion's context, each a round trip to the server under Wine.
struct FileCalls {
    DWORD volume = 0, high = 0, low = 0;
    std::atomic<uint64_t> watchedBytes{0};
    std::atomic<int> withContext{0};
    void *readFile = nullptr, *writeFile = nullptr, *ntReadFile = nullptr;
};
FileCalls *s_calls = nullptr;

void CountRead(HANDLE h, size_t bytes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == s_calls->volume &&
        info.nFileIndexHigh == s_calls->high && info.nFileIndexLow == s_calls->low)
        s_calls->watchedBytes += bytes;
}

bool CompletionContext(const OVERLAPPED *ov) { return ov != nullptr && (reinterpret_cast<ULONG_PTR>(ov->hEvent) & 1) == 0; }

BOOL WINAPI CountedReadFile(HANDLE h, void *buffer, DWORD size, DWORD *got, OVERLAPPED *ov)
{
    s_calls->withContext += CompletionContext(ov);
    CountRead(h, size);
    return reinterpret_cast<decltype(&ReadFile)>(s_calls->readFile)(h, buffer, size, got, ov);
}

BOOL WINAPI CountedWriteFile(HANDLE h, const void *data, DWORD size, DWORD *put, OVERLAPPED *ov)
{
    s_calls->withContext += CompletionContext(ov);
    return reinterpret_cast<decltype(&WriteFile)>(s_calls->writeFile)(h, data, size, put, ov);
}

using NtReadFn = LONG(NTAPI *)(HANDLE, HANDLE, void *, void *, void *, void *, ULONG, LARGE_INTEGER *, ULONG *);
LONG NTAPI CountedNtReadFile(HANDLE h, HANDLE event, void *apc, void *context, void *io, void *buffer, ULONG size,
                             LARGE_INTEGER *at, ULONG *key)
{
    s_calls->withContext += context != nullptr;
    CountRead(h, size);
    return reinterpret_cast<NtReadFn>(s_calls->ntReadFile)(h, event, apc, context, io, buffer, size, at, key);
}

}  // namespace

// Under Wine a read through the file system is a request to its server when
// it names a completion's context, and then every read costs one: the DLL
// reads the old file through views mapped of it (here 16 MiB, its copies
// jumping about it: with a 16 KiB read per block they would read it about
// twice over), once for its hash and no more, and makes no read or write
// with a completion's context.
TEST_F(EngineDll, ReadsTheOldFileOnceForItsHashAndWithoutARoundTripPerRead)
{
    std::mt19937 rng(17);
    const std::string before = ProgramLike(rng, 16u << 20);
    oldTree["data/levels.dat"] = before;
    newTree["data/levels.dat"] = Edited(before, Edit::Move, 400, rng);
    WriteTree(dir, oldTree);
    const std::vector<uint8_t> patch = PatchBetween(oldTree, newTree);
    std::ofstream(fs::u8path(work + "/k78b.rtp"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));

    FileCalls calls;
    HANDLE old = CreateFileW(fs::u8path(dir + "/data/levels.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, old);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(old, &info));
    CloseHandle(old);
    calls.volume = info.dwVolumeSerialNumber;
    calls.high = info.nFileIndexHigh;
    calls.low = info.nFileIndexLow;
    s_calls = &calls;
    int r;
    {
        ImportHook readFile("kernel32.dll", "ReadFile", reinterpret_cast<void *>(CountedReadFile));
        ImportHook writeFile("kernel32.dll", "WriteFile", reinterpret_cast<void *>(CountedWriteFile));
        ImportHook ntReadFile("ntdll.dll", "NtReadFile", reinterpret_cast<void *>(CountedNtReadFile));
        calls.readFile = readFile.Original();
        calls.writeFile = writeFile.Original();
        calls.ntReadFile = ntReadFile.Original();
        ASSERT_TRUE(calls.readFile != nullptr || calls.ntReadFile != nullptr) << "the DLL reads files by neither";
        r = Run("/nob /nop /nos ");
    }
    s_calls = nullptr;
    ASSERT_EQ(kPatchOk, r);
    EXPECT_EQ("", TreeDiff(newTree, ReadTree(dir)));
    EXPECT_EQ(before.size(), calls.watchedBytes.load()) << "bytes read of the old file";
    EXPECT_EQ(0, calls.withContext.load()) << "reads and writes with a completion's context";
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
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);  // does not compress: 12 MiB on disk
    }
    newTree["data/levels.dat"] = big;
    newTree["vido32.exe"] = "Release 8";
    auto patch = PatchBetween(oldTree, newTree);
    std::ofstream(fs::u8path(work + "/k78b.rtp"), std::ios::binary)
        .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));

    std::string dir = std::string(drive) + "\\Vantrell";
    RemoveTree(dir);
    WriteTree(dir, oldTree);
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(fs::u8path(work).c_str());
    std::string line = "\"k78b.rtp\" \"" + dir + "\" /nob /nop /nos ";
    int r = g_pfnPatchEngine(line.c_str(), Recorder, 1);
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(kPatchDiskFull, r);
    EXPECT_EQ("", TreeDiff(oldTree, ReadTree(dir))) << "every file as before, no temporary left";
    RemoveTree(dir);
    RemoveTree(work);
}

// The run of an update through ordinals 3, 1 and 4: three releases in two
// steps, kept whole or put back whole.
namespace {

// Another program, to its end: its exit code and what it printed.
int RunProgram(const std::string &exe, const std::string &args, std::string &output)
{
    std::string cmd = "\"" + exe + "\" " + args;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return -1;
    }
    CloseHandle(writeEnd);
    output.clear();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
        output.append(buf, got);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return static_cast<int>(code);
}

// hold_file.exe holding one file open without sharing, until Release().
class HeldFile {
public:
    explicit HeldFile(const std::string &path)
    {
        std::string helper = ProgramDir() + "\\hold_file.exe";
        std::string cmd = "\"" + helper + "\" \"" + WindowsPath(path) + "\" 60";
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE writeEnd;
        if (!CreatePipe(&m_out, &writeEnd, &sa, 0))
            return;
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        if (CreateProcessA(helper.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &m_pi)) {
            char buf[8] = {};
            DWORD got = 0;
            ReadFile(m_out, buf, 4, &got, nullptr);
            m_held = std::string(buf, got) == "held";
        }
        CloseHandle(writeEnd);
    }
    ~HeldFile()
    {
        Release();
        if (m_out != nullptr)
            CloseHandle(m_out);
    }
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_pi.hProcess == nullptr)
            return;
        TerminateProcess(m_pi.hProcess, 0);
        WaitForSingleObject(m_pi.hProcess, 5000);
        CloseHandle(m_pi.hProcess);
        CloseHandle(m_pi.hThread);
        m_pi = PROCESS_INFORMATION();
    }

private:
    HANDLE m_out = nullptr;
    PROCESS_INFORMATION m_pi = {};
    bool m_held = false;
};

std::set<std::string> Lines(const std::string &text)
{
    std::set<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.insert(text.substr(at, nl - at));
    return lines;
}

class EngineDllRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring dll = (fs::path(ProgramDir()) / L"PATCHW32.dll").wstring();
        ASSERT_EQ(kEngineBound, BindPatchEngineFrom(dll.c_str()));
        EngineExports engine;
        ASSERT_TRUE(LoadEngine(dll, engine));
        m_run = engine.run;
        m_report = engine.runReport;
        m_why = engine.lastFailure;
        ASSERT_TRUE(m_run && m_report && m_why);

        r1 = {{"vido32.exe", std::string(200000, 'v') + "6.0C"},
              {"help/vido.hlp", "help 6"},
              {"data/old.cfg", "retired"},
              {"maps/a.map", "map a"},
              {"edition.ini", "base"}};
        r2 = r1;
        r2["vido32.exe"] = std::string(200000, 'v') + "7";
        r2.erase("data/old.cfg");
        r2["data/new/added.dat"] = "added in 7";
        r3 = r2;
        r3["vido32.exe"] = std::string(200000, 'v') + "Release 8";
        r3["help/vido.hlp"] = "help 8";
        r3["data/old.cfg"] = "back in 8";
        r3["data/new/added.dat"] = "replaced in 8";
        r3.erase("maps/a.map");
        r3["maps/b.map"] = "map b";
        work = MakeTempDir("dllrun");
        for (auto [name, from, to] : {std::make_tuple("s1.rtp", &r1, &r2), std::make_tuple("s2.rtp", &r2, &r3)}) {
            auto patch = PatchBetween(*from, *to);
            std::ofstream(fs::u8path(work + "/" + name), std::ios::binary)
                .write(reinterpret_cast<const char *>(patch.data()), static_cast<std::streamsize>(patch.size()));
        }
        dir = work + "/Vantrell Dir";
        windowsDir = WindowsPath(dir);
        WriteTree(dir, r1);
        dirsBefore = Directories(dir);
        GetCurrentDirectoryW(MAX_PATH, savedCwd);
        SetCurrentDirectoryW(fs::u8path(work).c_str());
    }
    void TearDown() override
    {
        // A run a failed case left open ends with it.
        if (m_run)
            m_run(windowsDir.c_str(), kPatchRunUndo);
        SetCurrentDirectoryW(savedCwd);
        RemoveTree(work);
    }
    int Run(int action) { return m_run(windowsDir.c_str(), action); }
    int Step(const char *patch, const char *switches = "/nob")
    {
        std::string line = std::string("\"") + patch + "\" \"" + windowsDir + "\" " + switches;
        return g_pfnPatchEngine(line.c_str(), nullptr, 1);
    }
    std::string Said()
    {
        std::string text(static_cast<size_t>(m_report(nullptr, 0)), '\0');
        std::vector<char> buf(text.size() + 1);
        m_report(buf.data(), static_cast<int>(buf.size()));
        return std::string(buf.data());
    }
    void ExpectBefore(const std::string &why)
    {
        EXPECT_EQ("", TreeDiff(r1, ReadTree(dir))) << why << ": every file as before, nothing of the engine's";
        EXPECT_EQ(dirsBefore, Directories(dir)) << why;
    }

    PatchEngineRunFn m_run = nullptr;
    PatchEngineRunReportFn m_report = nullptr;
    PatchEngineLastFailureFn m_why = nullptr;
    Tree r1, r2, r3;
    std::string work, dir, windowsDir;
    std::vector<std::string> dirsBefore;
    wchar_t savedCwd[MAX_PATH];
};

const std::set<std::string> kUndoneLines = {"restored vido32.exe", "restored help\\vido.hlp",
                                            "restored data\\old.cfg", "restored maps\\a.map",
                                            "removed data\\new\\added.dat", "removed maps\\b.map"};

}  // namespace

TEST_F(EngineDllRun, UndoneGivesTheTreeBackByteForByteAndSaysWhatItPutBack)
{
    for (const char *switches : {"/nob", "/b"}) {
        ASSERT_EQ(kPatchOk, Run(kPatchRunBegin)) << switches;
        ASSERT_EQ(kPatchOk, Step("s1.rtp", switches)) << switches;
        ASSERT_EQ(kPatchOk, Step("s2.rtp", switches)) << switches;
        ASSERT_EQ(kPatchOk, Run(kPatchRunUndo)) << switches;
        std::set<std::string> want = kUndoneLines;
        if (std::string(switches) == "/b")
            want.insert("backup backup");  // the folder its copies went to, gone with them
        EXPECT_EQ(want, Lines(Said())) << switches;
        ExpectBefore(std::string("undone, ") + switches);
    }
}

TEST_F(EngineDllRun, TheReportFitsTheCallersBufferAndNoMore)
{
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    ASSERT_EQ(kPatchOk, Step("s1.rtp"));
    ASSERT_EQ(kPatchOk, Step("s2.rtp"));
    ASSERT_EQ(kPatchOk, Run(kPatchRunUndo));
    const std::string said = Said();
    ASSERT_EQ(kUndoneLines, Lines(said));
    ExpectGuardedCopies(m_report, said, static_cast<int>(said.size()));
}

TEST_F(EngineDllRun, CommittedKeepsTheLastReleaseAndTheFilesFromBeforeItInTheBackup)
{
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    ASSERT_EQ(kPatchOk, Step("s1.rtp", "/b"));
    ASSERT_EQ(kPatchOk, Step("s2.rtp", "/b"));
    ASSERT_EQ(kPatchOk, Run(kPatchRunCommit));
    EXPECT_EQ(std::set<std::string>{"backup backup"}, Lines(Said()));
    Tree want = r3;
    for (const char *p : {"vido32.exe", "help/vido.hlp", "data/old.cfg", "maps/a.map"})
        want[std::string("backup/") + p] = r1[p];
    EXPECT_EQ("", TreeDiff(want, ReadTree(dir)));
    EXPECT_EQ(kPatchNoRun, Run(kPatchRunUndo)) << "the run has ended";
}

// While a run is open, nobody else updates the directory, nor puts the run
// back as if its owner had died.
TEST_F(EngineDllRun, ASecondUpdateWhileARunIsOpenIsBusyAndChangesNothing)
{
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    ASSERT_EQ(kPatchOk, Step("s1.rtp"));
    EXPECT_EQ(kPatchDirectoryBusy, Run(kPatchRunBegin)) << "a second begin";
    const Tree open = ReadTree(dir);
    const std::string bin = ProgramDir();
    const std::string patch = "\"" + WindowsPath(work + "/s2.rtp") + "\" \"" + windowsDir + "\"";
    struct Other {
        const char *program, *args;
        bool printsResult;  // dll_apply prints it; patchtool exits with it
    } others[] = {
        {"dll_apply.exe", "", true},
        {"patchtool.exe", "apply", false},
        {"patchtool.exe", "recover", false},
    };
    for (const Other &o : others) {
        std::string args = std::string(o.args) == "recover" ? "recover \"" + windowsDir + "\""
                           : *o.args                      ? std::string(o.args) + " " + patch
                                                          : patch;
        std::string output;
        int code = RunProgram(bin + "\\" + o.program, args, output);
        int result = o.printsResult ? std::atoi(output.c_str()) : code;
        EXPECT_EQ(kPatchDirectoryBusy, result) << o.program << " " << o.args << ": " << output;
        EXPECT_EQ("", TreeDiff(open, ReadTree(dir))) << o.program << " " << o.args << " changed nothing";
    }
    ASSERT_EQ(kPatchOk, Step("s2.rtp")) << "the run's own steps go on";
    ASSERT_EQ(kPatchOk, Run(kPatchRunUndo));
    ExpectBefore("undone after the others were turned away");
}

TEST_F(EngineDllRun, CommitOrUndoWithoutABeginIsNoRun)
{
    const std::string other = WindowsPath(work);
    for (int action : {kPatchRunCommit, kPatchRunUndo}) {
        EXPECT_EQ(kPatchNoRun, Run(action)) << "never begun";
        ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
        EXPECT_EQ(kPatchNoRun, m_run(other.c_str(), action)) << "begun for another directory";
        ASSERT_EQ(kPatchOk, Step("s1.rtp"));
        ASSERT_EQ(kPatchOk, Run(action));
        EXPECT_EQ(kPatchNoRun, Run(action)) << "ended already";
        EXPECT_EQ("", TreeDiff(action == kPatchRunCommit ? r2 : r1, ReadTree(dir))) << action;
        WriteTree(dir, r1);
        RemoveTree(dir + "/data/new");
    }
    ExpectBefore("");
}

TEST_F(EngineDllRun, AFileHeldDuringTheUndoWaitsAndTheNextBeginFinishesIt)
{
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    ASSERT_EQ(kPatchOk, Step("s1.rtp"));
    ASSERT_EQ(kPatchOk, Step("s2.rtp"));
    {
        HeldFile held(dir + "/help/vido.hlp");
        ASSERT_TRUE(held.Held());
        EXPECT_EQ(kPatchUndoPending, Run(kPatchRunUndo));
        char path[MAX_PATH] = "";
        EXPECT_EQ(kPatchFileInUse, m_why(path, sizeof path));
        EXPECT_STREQ("help\\vido.hlp", path);
        std::set<std::string> said = Lines(Said());
        EXPECT_EQ(1u, said.count("unfinished help\\vido.hlp"));
        EXPECT_EQ(1u, said.count("restored vido32.exe")) << "the rest went back";
        EXPECT_EQ(r1["vido32.exe"], ReadTree(dir)["vido32.exe"]);
        EXPECT_EQ(kPatchNoRun, Run(kPatchRunUndo)) << "the run has ended; what is left waits for the next call";
    }
    // Free again: the next begin finishes the undo before its own run.
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    EXPECT_EQ(1u, Lines(Said()).count("restored help\\vido.hlp"));
    ASSERT_EQ(kPatchOk, Run(kPatchRunUndo));
    ExpectBefore("finished by the next begin");
}

namespace {

// A callback that calls the engine again, once: ordinal 3's every action
// and ordinal 1, each answer kept.
struct Nested {
    PatchEngineRunFn run = nullptr;
    std::string dir, line;
    std::vector<int> answers;
};
Nested s_nested;

char *PATCH_STDCALL CallsTheEngine(int, void *)
{
    static char goOn[] = "";
    if (s_nested.answers.empty()) {
        for (int action : {kPatchRunBegin, kPatchRunCommit, kPatchRunUndo})
            s_nested.answers.push_back(s_nested.run(s_nested.dir.c_str(), action));
        s_nested.answers.push_back(g_pfnPatchEngine(s_nested.line.c_str(), nullptr, 1));
    }
    return goOn;
}

// `work` on a thread of its own: one that does not come back within a
// minute is a deadlock, which fails the test and ends its process rather
// than hang the suite.
int WithinAMinute(const std::function<int()> &work)
{
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within a minute: the engine deadlocked";
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return answer.get();
}

}  // namespace

// The engine calls back while it holds the run's lock: a call of it from
// the callback finds it busy (51) and changes nothing; the step goes on.
TEST_F(EngineDllRun, AnEngineCallFromInsideAStepsCallbackIsBusyAndNoDeadlock)
{
    for (bool inRun : {true, false}) {
        s_nested = Nested();
        s_nested.run = m_run;
        s_nested.dir = windowsDir;
        s_nested.line = "\"s2.rtp\" \"" + windowsDir + "\" /nob";
        if (inRun) {
            ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
        }
        const std::string line = "\"s1.rtp\" \"" + windowsDir + "\" /nob";
        EXPECT_EQ(kPatchOk, WithinAMinute([&] { return g_pfnPatchEngine(line.c_str(), CallsTheEngine, 1); }))
            << "in a run " << inRun;
        EXPECT_EQ(std::vector<int>(4, kPatchDirectoryBusy), s_nested.answers) << "in a run " << inRun;
        if (inRun) {
            ASSERT_EQ(kPatchOk, Run(kPatchRunUndo)) << "the run was neither ended nor begun again inside";
            ExpectBefore("undone after the calls from inside");
        } else {
            EXPECT_EQ("", TreeDiff(r2, ReadTree(dir)));
        }
    }
}

// One run per process: a begin on another folder while one is open is
// turned away and leaves that folder alone; the open run goes on.
TEST_F(EngineDllRun, ASecondBeginOnAnotherFolderWhileARunIsOpenIsBusy)
{
    const std::string other = work + "/Other Dir";
    WriteTree(other, r1);
    const std::string otherWindows = WindowsPath(other);
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    EXPECT_EQ(kPatchDirectoryBusy, m_run(otherWindows.c_str(), kPatchRunBegin));
    EXPECT_EQ("", TreeDiff(r1, ReadTree(other))) << "nothing of a run there";
    EXPECT_EQ(kPatchNoRun, m_run(otherWindows.c_str(), kPatchRunUndo));
    ASSERT_EQ(kPatchOk, Step("s1.rtp"));
    ASSERT_EQ(kPatchOk, Run(kPatchRunUndo)) << "the first run is still the one open";
    ExpectBefore("undone");
    ASSERT_EQ(kPatchOk, m_run(otherWindows.c_str(), kPatchRunBegin)) << "free once the first run ended";
    EXPECT_EQ(kPatchOk, m_run(otherWindows.c_str(), kPatchRunUndo));
}

// A commit that cannot be made (the engine's record of the folder held by
// another program) commits nothing: the run stays open and is undone whole.
TEST_F(EngineDllRun, ACommitThatFailsLeavesTheRunOpenToBeUndone)
{
    ASSERT_EQ(kPatchOk, Run(kPatchRunBegin));
    ASSERT_EQ(kPatchOk, Step("s1.rtp"));
    ASSERT_EQ(kPatchOk, Step("s2.rtp"));
    Digest key;
    std::string keyFile, id;
    ASSERT_EQ(kPatchOk, MachineJournalKey(key, &keyFile));
    std::unique_ptr<FileTree> tree;
    ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
    ASSERT_EQ(kPatchOk, tree->Identity(id));
    tree.reset();
    const std::string record = fs::u8path(keyFile).parent_path().u8string() + "\\folder-" + id + ".cur";
    ASSERT_TRUE(fs::exists(fs::u8path(record))) << record;
    {
        HeldFile held(record);
        ASSERT_TRUE(held.Held());
        EXPECT_EQ(kPatchKeyUnsafe, Run(kPatchRunCommit));
    }
    EXPECT_EQ(1u, ReadTree(dir).count(".vtpatch.run")) << "nothing committed";
    ASSERT_EQ(kPatchOk, Run(kPatchRunUndo)) << "the run is still open";
    ExpectBefore("undone after a commit that failed");
}
