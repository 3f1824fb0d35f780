// The update folder as the updater holds it: the seal read at start-up, the
// engine checked and held while it is loaded, the patch files and manifests
// checked and held for one update, and what is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PatchChain.h"
#include "ReleaseFiles.h"
#include "SealFolder.h"
#include "SealKeyFile.h"
#include "SealRead_win32.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// The test engine is found from the test program's own path, not from the current directory, which
// depends on how the test was started.
fs::path ExeDir()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

// Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
// statement, so it leaves no open handle to disturb a later rename or delete.
void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// A release folder of the scripted engine, a file per step and the two
// manifests, in a folder of its own.
class ReleaseFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        m_saved = cwd;
        // The test's name is part of the path, so tests run side by side in separate processes do
        // not share a folder.
        parent = fs::temp_directory_path() /
                 ("vantrell-release-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        dir = parent / "VantrellPatch-R8";
        fs::remove_all(parent);
        fs::create_directories(dir);
        fs::copy_file(ExeDir() / "testengine" / "PATCHW32.dll", dir / "PATCHW32.dll");
        for (const ChainStep &step : kChainSteps)
            Write(dir / (std::string(step.name) + ".rtp"), std::string("patch ") + step.name);
        Write(dir / "r8base.vtm", "base manifest");
        Write(dir / "r8pro.vtm", "pro manifest");
    }
    void TearDown() override
    {
        // What is held has to be let go before it can be deleted, and Windows does not delete a
        // directory that is still a process's current one, so remove_all comes last.
        LetReleaseFolderGo();
        SetCurrentDirectoryW(m_saved.c_str());
        std::error_code ignored;
        fs::remove_all(parent, ignored);
    }
    // Seals the folder as it is at this moment, so whatever a test writes afterwards counts as a
    // change.
    void Seal(const std::string &release = kReleaseSealName)
    {
        SealPrivateKey key;
        SealPublicKey publicKey;
        std::string error;
        ASSERT_TRUE(ReadSealPrivateKey(VANTRELL_SEAL_KEY_FILE, key, publicKey, error)) << error;
        ASSERT_EQ(SealFolder(dir.string(), release, key, error), kPatchOk) << error;
    }
    // What another program can do to `path` now.
    static bool CanWrite(const fs::path &path)
    {
        // "r+b" opens an existing file for update without emptying it, so the probe leaves the
        // contents alone.
        FILE *f = _wfopen(path.c_str(), L"r+b");
        if (f != nullptr)
            std::fclose(f);
        return f != nullptr;
    }
    static bool CanRename(const fs::path &path)
    {
        // The rename is taken back at once, so a successful probe leaves the names as they were. A
        // path that does not exist also gives false.
        fs::path aside = path.wstring() + L"-aside";
        if (!MoveFileW(path.c_str(), aside.c_str()))
            return false;
        MoveFileW(aside.c_str(), path.c_str());
        return true;
    }
    fs::path parent, dir;

private:
    std::wstring m_saved;
};

}  // namespace

TEST_F(ReleaseFolder, TheEngineIsHeldFromItsCheckWhileItIsLoaded)
{
    Seal();
    ReleaseDamage d = HoldReleaseFolder(dir.wstring());
    ASSERT_FALSE(d.Found()) << d.file << " " << d.result;
    ASSERT_EQ(BindSealedEngine(d), kEngineBound) << d.file << " " << d.result;
    EXPECT_FALSE(CanWrite(dir / "PATCHW32.dll"));
    EXPECT_FALSE(CanRename(dir / "PATCHW32.dll"));
    EXPECT_FALSE(CanRename(dir)) << "the folder it is named through";
    EXPECT_FALSE(CanRename(parent)) << "and the folders above";
}

TEST_F(ReleaseFolder, AnEngineNotAsSealedIsNeverLoaded)
{
    Seal();
    Write(dir / "PATCHW32.dll", "MZ not the engine of this release");
    // Holding the folder does not yet compare the engine: no damage is found here, and only
    // BindSealedEngine reports the change, in the same `d`.
    ReleaseDamage d = HoldReleaseFolder(dir.wstring());
    ASSERT_FALSE(d.Found());
    EXPECT_EQ(BindSealedEngine(d), kEngineMissing);
    EXPECT_EQ(d.result, kPatchNotAsSealed);
    EXPECT_EQ(d.file, "PATCHW32.dll");
}

TEST_F(ReleaseFolder, TheFilesOfAnUpdateAreCheckedAndHeldAndNoneStaysHeldWhenOneIsNotAsSealed)
{
    Seal();
    ReleaseDamage d = HoldReleaseFolder(dir.wstring());
    ASSERT_FALSE(d.Found());
    CReleaseFiles files;
    d = files.Open();
    ASSERT_FALSE(d.Found()) << d.file << " " << d.result;
    ASSERT_EQ(files.Manifests().size(), 2u);
    EXPECT_EQ(std::string(files.Manifests()[0].bytes.begin(), files.Manifests()[0].bytes.end()), "base manifest");
    EXPECT_FALSE(CanWrite(dir / "k78b.rtp"));
    EXPECT_FALSE(CanRename(dir / "levtab.rtp"));
    EXPECT_FALSE(CanRename(dir / "r8pro.vtm"));
    files.Close();
    EXPECT_TRUE(CanRename(dir / "levtab.rtp"));

    // Each file the update uses, changed after the seal by one byte, or gone.
    for (const std::string &name : ReleaseFilesUsed()) {
        std::string before;
        {
            // The block closes the reading stream before the same file is written over and
            // removed.
            std::ifstream in(dir / name, std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::string changed = before;
        // Flips the lowest bit, so "patch k78b" becomes "qatch k78b": the size stays the same and
        // only the contents can give the change away.
        changed[0] ^= 1;
        Write(dir / name, changed);
        d = files.Open();
        EXPECT_EQ(d.result, kPatchNotAsSealed) << name;
        EXPECT_EQ(d.file, name);
        // Asked before the remove below, because in the round of k12lev.rtp itself the file would
        // be gone and the rename would fail for that reason.
        EXPECT_TRUE(CanRename(dir / "k12lev.rtp")) << "nothing stays held after " << name;
        fs::remove(dir / name);
        d = files.Open();
        EXPECT_EQ(d.result, kPatchFileUnreadable) << name;
        EXPECT_EQ(d.file, name);
        // Puts the sealed bytes back, so each round has one damaged file only and the Open after
        // the loop succeeds.
        Write(dir / name, before);
    }
    EXPECT_FALSE(files.Open().Found());
}

// A seal whose read fails part-way is a file that cannot be read, not a
// seal cut short (which would be a damaged one): here a pipe that gives part
// of a seal, then breaks.
TEST(SealRead, AReadThatFailsPartWayIsTheFilesFailure)
{
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(writeEnd, "VTSEAL1\n", 8, &put, nullptr));
    CloseHandle(writeEnd);
    std::vector<uint8_t> bytes(4096);
    EXPECT_EQ(ReadSealBytes(readEnd, bytes), kPatchIoError);
    CloseHandle(readEnd);
}

TEST_F(ReleaseFolder, ASealOfAnotherReleaseOrNoneIsRefused)
{
    Seal("VantrellPatch-R7");
    ReleaseDamage d = HoldReleaseFolder(dir.wstring());
    EXPECT_EQ(d.result, kPatchSealOtherRelease);
    EXPECT_EQ(d.file, "release.sig");
    CReleaseFiles files;
    // The files themselves are as they were sealed, so the refused seal alone makes Open fail.
    EXPECT_TRUE(files.Open().Found()) << "no file is used without an accepted seal";
    fs::remove(dir / "release.sig");
    d = HoldReleaseFolder(dir.wstring());
    EXPECT_EQ(d.result, kPatchFileUnreadable);
    EXPECT_EQ(d.file, "release.sig");
}
