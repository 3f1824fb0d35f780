// The nineteen demo patch files through the updater's chain and the real
// engine: from every release of both editions, the chain ends at Release 8,
// and the confirmation says so from the release's manifests, and not before.
// Before the update the manifests name the edition and the release. Prints
// what finding them and the confirmation cost beside the chain.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>

#include "EngineBinding.h"
#include "EngineOptions.h"
#include "MessageBoxRecorder.h"
#include "PatchCallback.h"
#include "PatchChain.h"
#include "ReleaseCheck.h"
#include "RunPatch.h"
#include "Trees.h"

namespace fs = std::filesystem;

namespace {

// Counter ticks divided by ticks per second, times 1000: 25,000 ticks at a frequency of 10,000,000
// are 2.5 ms.
double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

// Passes no edition, so the check judges by the closest one. Tests that already know the edition
// call ConfirmRelease themselves with it as the last argument.
ReleaseConfirmation Confirm(const std::string &demoDir, const std::string &installDir)
{
    return ConfirmRelease(demoDir + "\\patches", installDir, {kReleaseManifestNames[0], kReleaseManifestNames[1]});
}

const char *EditionName(const std::string &edition) { return edition == "pro" ? "Vantrell Pro" : "Vantrell"; }

struct Start {
    const char *edition;
    int release;
};

// googletest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the same namespace as Start.
void PrintTo(const Start &s, std::ostream *os) { *os << s.edition << " r" << s.release; }

// Gives each chain test the demo folder, a bound engine and default options. Without
// VANTRELL_DEMO_DIR, SetUp skips and the test body does not run.
class DemoChain : public ::testing::TestWithParam<Start> {
protected:
    void SetUp() override
    {
        const char *demo = std::getenv("VANTRELL_DEMO_DIR");
        if (demo == nullptr)
            GTEST_SKIP() << "VANTRELL_DEMO_DIR names the generated demo";
        demoDir = demo;
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The engine is loaded by full path from the folder of the test program, so the current
        // directory plays no part. If binding fails, the ASSERT ends SetUp and the test body is
        // not run.
        ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"PATCHW32.dll").c_str()));
        g_pfnPatchCallback = PatchCallback;
        EngineOptions = DefaultEngineOptions();
    }
    std::string demoDir;
};

}  // namespace

// Runs one start through its whole course: copy the release, see what is found before the update,
// apply the chain, confirm, and compare with the Release 8 tree. A start at release 8 goes through
// the chain as well and must come out equal to that tree.
TEST_P(DemoChain, EndsAtRelease8)
{
    const Start &s = GetParam();
    std::string from = demoDir + "\\releases\\" + s.edition + "\\r" + std::to_string(s.release);
    std::string r8 = demoDir + "\\releases\\" + s.edition + "\\r8";
    std::string install = MakeTempDir(std::string("chain-") + s.edition);
    // The chain works on a copy, so the generated release stays intact for the comparisons below
    // and for other tests.
    fs::copy(from, install, fs::copy_options::recursive);
    // Separators become backslashes and one is added at the end, the form in which the tests here
    // hand over an installation folder.
    std::string installDir = fs::path(install).make_preferred().string() + "\\";

    if (s.release != 8) {
        EXPECT_FALSE(Confirm(demoDir, installDir).confirmed) << "release " << s.release << " is not Release 8";
    }
    // What the manifests tell of the installation before the update: its
    // edition and its release, exactly.
    LARGE_INTEGER f0, f1;
    QueryPerformanceCounter(&f0);
    StartingPoint start = FindStartingPoint(demoDir + "\\patches", installDir,
                                            {kReleaseManifestNames[0], kReleaseManifestNames[1]});
    QueryPerformanceCounter(&f1);
    // ASSERT rather than EXPECT, because the edition is used as an index next: -1 cast to size_t
    // would reach far outside the vector.
    ASSERT_GE(start.edition, 0) << "the edition is told";
    EXPECT_EQ(EditionName(s.edition), start.editions[static_cast<size_t>(start.edition)].manifest.name);
    EXPECT_EQ(s.release == 8, start.release8);
    // A Pro installation is expected to be recognised by its vidopro.dll.
    EXPECT_EQ(std::string(s.edition) == "pro" ? "vidopro.dll" : "", start.evidence);
    EXPECT_EQ(s.release, start.release) << "the release is named";
    EXPECT_TRUE(start.exact) << "every file as that release has it";
    EXPECT_TRUE(start.differences.empty());
    // The installation is a plain copy of this release, so its file count is the limit: comparing
    // with the manifests of both editions must not read a file twice.
    EXPECT_LE(start.filesRead, ReadTree(from).size()) << "each file read at most once";
    if (s.release != 8) {
        ReleaseConfirmation judged = ConfirmRelease(demoDir + "\\patches", installDir,
                                                    {kReleaseManifestNames[0], kReleaseManifestNames[1]}, start.edition);
        EXPECT_FALSE(judged.confirmed);
        EXPECT_EQ(start.edition, judged.edition) << "judged by the edition found, not the closest";
    }

    // The current directory belongs to the whole process, so it is saved here and put back right
    // after the chain, before the confirmation and any later test.
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(fs::u8path(demoDir + "\\patches").c_str());  // the patch files are found here
    // Constructed before the chain starts, so that a message box raised during the run is recorded
    // and fails the check below.
    MessageBoxRecorder boxes;
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    int result = ApplyPatchChain(installDir.c_str(), 0);
    // Taken directly after the chain. The span from t1 to t2 therefore holds the confirmation and
    // the return to the saved directory, but not the second confirmation further down.
    QueryPerformanceCounter(&t1);
    SetCurrentDirectoryW(saved);
    ReleaseConfirmation c = Confirm(demoDir, installDir);
    QueryPerformanceCounter(&t2);
    // Asks again with the edition found before the update. Both ways, by the closest edition and
    // by the known one, must agree once the chain is through.
    EXPECT_TRUE(ConfirmRelease(demoDir + "\\patches", installDir, {kReleaseManifestNames[0], kReleaseManifestNames[1]},
                               start.edition)
                    .confirmed)
        << "confirmed by the edition found before the update";

    EXPECT_EQ(1, result);
    EXPECT_TRUE(boxes.Boxes().empty());
    // The independent check: it compares the installation with the demo's own Release 8 tree
    // instead of relying on the manifests that the confirmation uses.
    EXPECT_EQ("", TreeDiff(ReadTree(r8), ReadTree(install)));
    EXPECT_TRUE(c.confirmed);
    ASSERT_GE(c.edition, 0);
    EXPECT_EQ(EditionName(s.edition), c.editions[static_cast<size_t>(c.edition)].manifest.name);
    // Bytes are divided by 1048576, so 3,145,728 bytes read are printed as 3.0 MB.
    std::printf("%s r%d: found before %.1f ms, %u files, %.1f MB read; chain %.0f ms; confirmation %.1f ms, %u "
                "files, %.1f MB read\n",
                s.edition, s.release, Milliseconds(f0, f1), start.filesRead, start.bytesRead / 1048576.0,
                Milliseconds(t0, t1), Milliseconds(t1, t2), c.filesRead, c.bytesRead / 1048576.0);
    RemoveTree(install);
}

// Eight releases of two editions give 16 starts. The last argument names each one, such as base_r1
// or pro_r8; googletest requires these names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryRelease, DemoChain,
                         ::testing::Values(Start{"base", 1}, Start{"base", 2}, Start{"base", 3}, Start{"base", 4},
                                           Start{"base", 5}, Start{"base", 6}, Start{"base", 7}, Start{"base", 8},
                                           Start{"pro", 1}, Start{"pro", 2}, Start{"pro", 3}, Start{"pro", 4},
                                           Start{"pro", 5}, Start{"pro", 6}, Start{"pro", 7}, Start{"pro", 8}),
                         [](const ::testing::TestParamInfo<Start> &i) {
                             return std::string(i.param.edition) + "_r" + std::to_string(i.param.release);
                         });

// What the confirmation finds when one file is not as Release 8 has it.
TEST(DemoConfirmation, FindsEachFileThatIsNotRelease8)
{
    // These tests stand outside the DemoChain fixture and look up the folder themselves. They need
    // no engine, since they apply no patch.
    const char *demo = std::getenv("VANTRELL_DEMO_DIR");
    if (demo == nullptr)
        GTEST_SKIP() << "VANTRELL_DEMO_DIR names the generated demo";
    // Each case makes one change to a fresh Release 8 and states the path and kind of the single
    // finding it must cause: a changed file, a missing one, and one that should be gone.
    const struct {
        const char *name;
        std::function<void(const std::string &dir)> change;
        const char *path;
        FindingKind kind;
    } cases[] = {
        {"one byte of the level table", [](const std::string &dir) {
             // Opening for both reading and writing keeps the existing content, so only the byte
             // at offset 1000 is replaced. The demo's own byte there must differ from 0x5a, or the
             // case would change nothing.
             std::fstream f(fs::u8path(dir + "/data/levels.dat"), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1000);
             f.put('\x5a');
         }, "data/levels.dat", FindingKind::kOtherVersion},
        {"the level index", [](const std::string &dir) { fs::remove(fs::u8path(dir + "/data/levels.idx")); },
         "data/levels.idx", FindingKind::kMissing},
        {"a removed file back", [](const std::string &dir) { std::ofstream(fs::u8path(dir + "/data/old.cfg")) << "x"; },
         "data/old.cfg", FindingKind::kStillThere},
    };
    for (const auto &c : cases) {
        std::string install = MakeTempDir("confirm");
        fs::copy(fs::u8path(std::string(demo) + "\\releases\\base\\r8"), fs::u8path(install),
                 fs::copy_options::recursive);
        // Called between the copy and the check, so a change from one case never reaches the next.
        c.change(install);
        ReleaseConfirmation r = Confirm(demo, fs::u8path(install).make_preferred().string() + "\\");
        EXPECT_FALSE(r.confirmed) << c.name;
        // The index follows the order of the manifest names passed in: 0 is the base edition here,
        // and 1 is Pro in the test below.
        ASSERT_EQ(0, r.edition) << c.name << ": the closest is the base edition";
        // Exactly one finding is required, which shows that the untouched files are not reported
        // and makes findings[0] valid in the lines that follow.
        ASSERT_EQ(1u, r.editions[0].findings.size()) << c.name;
        EXPECT_EQ(c.path, r.editions[0].findings[0].path) << c.name;
        EXPECT_EQ(c.kind, r.editions[0].findings[0].kind) << c.name;
        RemoveTree(install);
    }
}

// A Pro installation far from Release 8 is nearer the base edition's
// Release 8 by the count of differences: the closest edition alone would
// judge it by the wrong manifest, the edition found before the update does not.
TEST(DemoConfirmation, AProInstallationFarFromRelease8IsJudgedAsPro)
{
    const char *demo = std::getenv("VANTRELL_DEMO_DIR");
    if (demo == nullptr)
        GTEST_SKIP() << "VANTRELL_DEMO_DIR names the generated demo";
    // Points straight at the generated release without a copy, as this test applies no chain. Do
    // not add steps here that write to the installation.
    std::string install = fs::u8path(std::string(demo) + "\\releases\\pro\\r1").make_preferred().string() + "\\";
    const std::vector<std::string> names = {kReleaseManifestNames[0], kReleaseManifestNames[1]};
    // First half of the contrast: without a known edition, Pro release 1 is matched to the base
    // manifest. If the demo data changed so that this no longer held, the test would lose its
    // point, hence the check.
    ReleaseConfirmation closest = Confirm(demo, install);
    ASSERT_GE(closest.edition, 0);
    EXPECT_EQ("Vantrell", closest.editions[static_cast<size_t>(closest.edition)].manifest.name)
        << "by the count alone the base edition is the closest";
    StartingPoint start = FindStartingPoint(std::string(demo) + "\\patches", install, names);
    ASSERT_EQ(1, start.edition);
    // Second half: the same folder with the edition from FindStartingPoint is judged by the Pro
    // manifest, and judgedByStart records that the choice came from the caller.
    ReleaseConfirmation judged = ConfirmRelease(std::string(demo) + "\\patches", install, names, start.edition);
    EXPECT_EQ("Vantrell Pro", judged.editions[static_cast<size_t>(judged.edition)].manifest.name);
    EXPECT_TRUE(judged.judgedByStart);
}

// A demo installation a file off one release: the closest is named, with
// what differs.
TEST(DemoStartingPoint, NamesTheClosestReleaseAndWhatDiffers)
{
    const char *demo = std::getenv("VANTRELL_DEMO_DIR");
    if (demo == nullptr)
        GTEST_SKIP() << "VANTRELL_DEMO_DIR names the generated demo";
    const std::string releases = std::string(demo) + "\\releases\\";
    // Each case starts from the given edition and release and changes one file, so that release
    // must still be named as the closest, with that file as its only difference.
    const struct {
        const char *name, *edition;
        int release;
        std::function<void(const std::string &dir)> change;
        const char *path;
        FindingKind kind;
    } cases[] = {
        {"release 2's program in release 3", "pro", 3, [&](const std::string &dir) {
             // Release 3 already has a vido32.exe, and copy_file would fail on an existing target
             // without the overwrite option.
             fs::copy_file(fs::u8path(releases + "pro\\r2\\vido32.exe"), fs::u8path(dir + "/vido32.exe"),
                           fs::copy_options::overwrite_existing);
         }, "vido32.exe", FindingKind::kOtherVersion},
        {"a file of Release 8 left in 6.0C", "base", 6, [&](const std::string &dir) {
             // No overwrite option here: the target must not exist in release 6, which is also why
             // the file is expected as kStillThere rather than as another version.
             fs::copy_file(fs::u8path(releases + "base\\r8\\data\\levels.idx"), fs::u8path(dir + "/data/levels.idx"));
         }, "data/levels.idx", FindingKind::kStillThere},
        {"a sound missing from release 5", "base", 5, [](const std::string &dir) {
             fs::remove(fs::u8path(dir + "/sounds/click.wav"));
         }, "sounds/click.wav", FindingKind::kMissing},
    };
    for (const auto &c : cases) {
        std::string install = MakeTempDir("closest");
        fs::copy(fs::u8path(releases + c.edition + "\\r" + std::to_string(c.release)), fs::u8path(install),
                 fs::copy_options::recursive);
        c.change(install);
        StartingPoint s = FindStartingPoint(std::string(demo) + "\\patches",
                                            fs::u8path(install).make_preferred().string() + "\\",
                                            {kReleaseManifestNames[0], kReleaseManifestNames[1]});
        ASSERT_GE(s.edition, 0) << c.name;
        EXPECT_EQ(EditionName(c.edition), s.editions[static_cast<size_t>(s.edition)].manifest.name) << c.name;
        EXPECT_EQ(c.release, s.release) << c.name;
        // One changed file is enough to make the match inexact, while edition and release must
        // still be the ones the copy was made from.
        EXPECT_FALSE(s.exact) << c.name;
        ASSERT_EQ(1u, s.differences.size()) << c.name;
        EXPECT_EQ(c.path, s.differences[0].path) << c.name;
        EXPECT_EQ(c.kind, s.differences[0].kind) << c.name;
        RemoveTree(install);
    }
}
