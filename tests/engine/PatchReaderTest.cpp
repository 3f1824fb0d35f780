#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BadPatches.h"
#include "CommandLine.h"
#include "PatchCheck.h"
#include "PatchFormat.h"
#include "patch_result.h"

#ifndef VANTRELL_BAD_PATCH_DIR
#error "VANTRELL_BAD_PATCH_DIR names the folder of refused patch files"
#endif

TEST(PatchReader, RefusesEachBrokenOrHostileFileWithItsOwnResult)
{
    for (const BadPatch &b : MakeBadPatches()) {
        if (b.result < 0) {
            // Its index is sound; its payload is refused when decoded.
            EXPECT_NE(kPatchOk, CheckPatchBytes(b.bytes.data(), b.bytes.size())) << b.name;
            continue;
        }
        MemorySource src(b.bytes.data(), b.bytes.size());
        PatchIndex index;
        EXPECT_EQ(b.result, ReadPatchIndex(src, index)) << b.name;
        EXPECT_TRUE(index.entries.empty()) << b.name;
    }
}

// One step past each of them is among the files refused above.
TEST(PatchReader, AcceptsAPatchAtEachBoundOfWhatItsIndexHolds)
{
    for (const BoundPair &b : MakeBoundPairs()) {
        MemorySource src(b.atBound.data(), b.atBound.size());
        PatchIndex index;
        EXPECT_EQ(kPatchOk, ReadPatchIndex(src, index)) << b.name;
    }
}

TEST(PatchReader, RefusesEveryFileOfTheBadFolder)
{
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(VANTRELL_BAD_PATCH_DIR)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(kPatchOk, CheckPatchBytes(bytes.data(), bytes.size())) << e.path().filename().string();
        ++files;
    }
    EXPECT_GT(files, 30);
}

TEST(EngineCommandLineParser, AcceptsWhatTheUpdaterBuilds)
{
    const struct {
        const char *line;
        int result;
        const char *file;
        const char *dir;
        bool backup;
    } cases[] = {
        {"\"k12lev.rtp\" \"C:\\TARGET\" /nob /nop /nos ", kPatchOk, "k12lev.rtp", "C:\\TARGET", false},
        {"\"k78b.rtp\" \"C:\\Program Files\\Brenvale\\Vantrell\" /b /nop /nos ", kPatchOk, "k78b.rtp",
         "C:\\Program Files\\Brenvale\\Vantrell", true},
        {"\"s.rtp\" \"\" /nob /nop /nos ", kPatchOk, "s.rtp", "", false},
        {"\"s.rtp\" \"D\" /l /b /e /i /q /not /u /dC:\\LOG DIR", kPatchOk, "s.rtp", "D", true},
        {"\"s.rtp\" \"D\" /nob /noc /nom /nop /noa /nos ", kPatchOk, "s.rtp", "D", false},
        {"\"s.rtp\" \"D\" /x ", kPatchUnknownSwitch, "", "", false},
        {"\"s.rtp\" \"D\" /b/nop ", kPatchUnknownSwitch, "", "", false},
        {"s.rtp \"D\" /nob ", kPatchBadCommandLine, "", "", false},
        {"\"s.rtp\" D /nob ", kPatchBadCommandLine, "", "", false},
        {"\"s.rtp\" \"D", kPatchBadCommandLine, "", "", false},
        {"\"\" \"D\" /nob ", kPatchBadCommandLine, "", "", false},
        {"", kPatchBadCommandLine, "", "", false},
    };
    for (const auto &c : cases) {
        EngineCommand cmd;
        ASSERT_EQ(c.result, ParseEngineCommandLine(c.line, cmd)) << c.line;
        if (c.result != kPatchOk)
            continue;
        EXPECT_EQ(c.file, cmd.patchFile);
        EXPECT_EQ(c.dir, cmd.directory);
        EXPECT_EQ(c.backup, cmd.backup) << c.line;
    }
}
