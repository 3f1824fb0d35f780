// The journal key's folder, moved for these tests only, in every state that
// may not be trusted: each refuses the step and the run with 54, changes
// nothing in the directory, and leaves the key's folder as it found it (a
// bad key is never replaced by a fresh one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Apply.h"
#include "BuiltPatches.h"
#include "FromLinux.h"
#include "JournalKey.h"
#include "Run.h"
#include "Trees.h"
#include "patch_result.h"

#ifdef _WIN32
#include <windows.h>

#include "ProgramPaths_win32.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

bool Always(int, const void *) { return true; }

std::string Native(const std::string &path) { return fs::u8path(path).make_preferred().u8string(); }

void Put(const std::string &path, const std::string &bytes)
{
    std::ofstream(fs::u8path(path), std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void Private(const std::string &path, bool folder)
{
#ifndef _WIN32
    chmod(path.c_str(), folder ? 0700 : 0600);
#else
    (void)path, (void)folder;
#endif
}

class JournalKeyPlace : public ::testing::Test {
public:
    void SetUp() override
    {
        root = MakeTempDir("keyplace");
        keyDir = root + "/vantrell-patch";
        key = keyDir + "/journal.key";
        work = MakeTempDir("keywork");
        WriteTree(work, before);
        UseKeyFolderForTests(Native(keyDir));
    }
    void TearDown() override
    {
        UseKeyFolderForTests("");
        RemovePlace();
        RemoveTree(work);
    }
    // Its links first, from Linux: the runtime under Wine takes a link to a
    // folder for the folder, and removes what it leads to.
    void RemovePlace()
    {
#ifdef _WIN32
        if (fs::exists(fs::u8path(root)))
            FromLinux(root, "find . -type l -exec rm {} +");
#endif
        RemoveTree(root);
    }
    // A folder and a key as the engine makes them, there.
    void Sound()
    {
        fs::create_directories(fs::u8path(keyDir));
        Private(keyDir, true);
        Put(key, std::string(32, 'k'));
        Private(key, false);
    }
    std::string RecordName()
    {
        std::unique_ptr<FileTree> tree;
        std::string id;
        EXPECT_EQ(kPatchOk, OpenNativeTree(work, tree));
        EXPECT_EQ(kPatchOk, tree->Identity(id));
        return "folder-" + id + ".cur";
    }
    int Step()
    {
        std::unique_ptr<FileTree> tree;
        if (int r = OpenNativeTree(work, tree))
            return r;
        MemorySource src(patch.data(), patch.size());
        return ApplyPatch(*tree, src, ApplyOptions(), Always);
    }
    int Begin()
    {
        std::unique_ptr<FileTree> tree;
        if (int r = OpenNativeTree(work, tree))
            return r;
        RunJournal run;
        RunReport report;
        return BeginRun(*tree, run, report);
    }
    // 54 from the key (but for a case of a folder's record), the step and a
    // run's begin, with the directory and the key's folder as they were.
    void ExpectRefused(const std::string &why)
    {
        const Tree place = ReadTree(root);
        Digest got{};
        UseKeyFolderForTests(Native(keyDir));  // read afresh, not the key kept from before
        if (why.find("record") == std::string::npos) {
            EXPECT_EQ(kPatchKeyUnsafe, MachineJournalKey(got)) << why;
        }
        EXPECT_EQ(kPatchKeyUnsafe, Step()) << why << ": a step";
        EXPECT_EQ(kPatchKeyUnsafe, Begin()) << why << ": a run";
        EXPECT_EQ("", TreeDiff(before, ReadTree(work))) << why << ": nothing changed, nothing of the engine's";
        EXPECT_EQ(std::vector<std::string>{"data"}, Directories(work)) << why;
        EXPECT_EQ("", TreeDiff(place, ReadTree(root))) << why << ": the key's folder as it was";
    }

    const Tree before = {{"vido32.exe", "6.0C"}, {"data/levels.dat", "levels 6"}};
    const Tree after = {{"vido32.exe", "Release 8"}, {"data/levels.dat", "levels 8"}};
    const std::vector<uint8_t> patch = PatchBetween(before, after);
    std::string root, keyDir, key, work;
};

}  // namespace

// The control: a key the engine makes itself, in a folder it makes, is
// used; a sound one that is there already is the one used.
TEST_F(JournalKeyPlace, AKeyItMakesOrFindsSoundIsUsed)
{
    Digest made{}, again{};
    std::string where;
    ASSERT_EQ(kPatchOk, MachineJournalKey(made, &where));
    EXPECT_EQ(Native(key), where);
    EXPECT_EQ(32u, fs::file_size(fs::u8path(key)));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(0, stat(keyDir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(key.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
#endif
    UseKeyFolderForTests(Native(keyDir));
    ASSERT_EQ(kPatchOk, MachineJournalKey(again));
    EXPECT_EQ(made, again) << "read back, not made again";
    EXPECT_EQ(kPatchOk, Step());
    EXPECT_EQ("", TreeDiff(after, ReadTree(work)));

    RemovePlace();
    Sound();
    UseKeyFolderForTests(Native(keyDir));
    ASSERT_EQ(kPatchOk, MachineJournalKey(again));
    Digest sound;
    sound.fill('k');
    EXPECT_EQ(sound, again);
}

TEST_F(JournalKeyPlace, AKeyOrFolderNotAsTheEngineMakesThemIsRefused)
{
    struct Case {
        const char *what;
        std::function<bool(JournalKeyPlace &)> make;  // false: could not be made here
    };
    const Case cases[] = {
        {"a short key", [](JournalKeyPlace &t) { t.Sound(); Put(t.key, std::string(31, 'k')); return true; }},
        {"a long key", [](JournalKeyPlace &t) { t.Sound(); Put(t.key, std::string(33, 'k')); return true; }},
        {"an empty key", [](JournalKeyPlace &t) { t.Sound(); Put(t.key, ""); return true; }},
        {"a folder at the key's name",
         [](JournalKeyPlace &t) {
             fs::create_directories(fs::u8path(t.key));
             Private(t.keyDir, true);
             return true;
         }},
        {"a file at the folder's name", [](JournalKeyPlace &t) { Put(t.keyDir, std::string(32, 'k')); return true; }},
        {"the folder a link to a sound one",
         [](JournalKeyPlace &t) {
             t.Sound();
             fs::rename(fs::u8path(t.keyDir), fs::u8path(t.root + "/real"));
             return FromLinux(t.root, "ln -s real vantrell-patch");
         }},
        {"the folder's record a folder",
         [](JournalKeyPlace &t) {
             t.Sound();
             fs::create_directory(fs::u8path(t.keyDir + "/" + t.RecordName()));
             Private(t.keyDir + "/" + t.RecordName(), true);
             return true;
         }},
        {"the folder's record larger than any the engine writes",
         [](JournalKeyPlace &t) {
             t.Sound();
             Put(t.keyDir + "/" + t.RecordName(), std::string(4097, 'r'));
             Private(t.keyDir + "/" + t.RecordName(), false);
             return true;
         }},
#ifndef _WIN32
        // Windows opens a link to a file as itself and flags it; Wine opens
        // what a Unix link leads to and tells nothing (EntryCheck_win32.cpp).
        {"the key a link to a sound one",
         [](JournalKeyPlace &t) {
             t.Sound();
             fs::rename(fs::u8path(t.key), fs::u8path(t.keyDir + "/real.key"));
             return FromLinux(t.keyDir, "ln -s real.key journal.key");
         }},
        {"the folder's record a link",
         [](JournalKeyPlace &t) {
             t.Sound();
             Put(t.root + "/elsewhere", "");
             return FromLinux(t.keyDir, "ln -s ../elsewhere " + t.RecordName());
         }},
        {"the folder others may read", [](JournalKeyPlace &t) { t.Sound(); return chmod(t.keyDir.c_str(), 0755) == 0; }},
        {"the folder its group may enter", [](JournalKeyPlace &t) { t.Sound(); return chmod(t.keyDir.c_str(), 0710) == 0; }},
        {"the key others may read", [](JournalKeyPlace &t) { t.Sound(); return chmod(t.key.c_str(), 0604) == 0; }},
        {"the key its group may write", [](JournalKeyPlace &t) { t.Sound(); return chmod(t.key.c_str(), 0620) == 0; }},
        {"the folder another user's",
         [](JournalKeyPlace &t) { t.Sound(); return geteuid() == 0 && chown(t.keyDir.c_str(), 65534, 65534) == 0; }},
        {"the key another user's",
         [](JournalKeyPlace &t) { t.Sound(); return geteuid() == 0 && chown(t.key.c_str(), 65534, 65534) == 0; }},
#endif
    };
    for (const Case &c : cases) {
        RemovePlace();
        fs::create_directories(fs::u8path(root));
        RemoveTree(work);
        WriteTree(work, before);
        if (!c.make(*this)) {
            ADD_FAILURE() << c.what << ": could not be made";
            continue;
        }
        ExpectRefused(c.what);
    }
}

#ifndef _WIN32
// A key its own user cannot read: as root, in a child that is another user
// (root reads every file).
TEST_F(JournalKeyPlace, AKeyThatCannotBeReadIsRefused)
{
    Sound();
    ASSERT_EQ(0, chmod(key.c_str(), 0));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(keyDir.c_str(), 65534, 65534));
        ASSERT_EQ(0, chown(key.c_str(), 65534, 65534));
    }
    const Tree place = ReadTree(this->root);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        UseKeyFolderForTests(keyDir);
        Digest got{};
        _exit(MachineJournalKey(got));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(kPatchKeyUnsafe, WEXITSTATUS(status));
    EXPECT_EQ("", TreeDiff(place, ReadTree(this->root))) << "the key's folder as it was";
}
#else
// A key another program holds open without sharing.
TEST_F(JournalKeyPlace, AKeyThatCannotBeReadIsRefused)
{
    Sound();
    const std::string helper = ProgramDir() + "\\hold_file.exe";
    std::string cmd = "\"" + helper + "\" \"" + Native(key) + "\" 30";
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
    ReadFile(readEnd, buf, 4, &got, nullptr);
    EXPECT_EQ(std::string("held"), std::string(buf, got));
    Digest read{};
    UseKeyFolderForTests(Native(keyDir));
    EXPECT_EQ(kPatchKeyUnsafe, MachineJournalKey(read));
    EXPECT_EQ(kPatchKeyUnsafe, Step());
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    EXPECT_EQ("", TreeDiff(before, ReadTree(work)));
    EXPECT_EQ(std::string(32, 'k'), ReadTree(root)["vantrell-patch/journal.key"]);
}
#endif
