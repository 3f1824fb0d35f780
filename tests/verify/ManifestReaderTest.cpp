/*
 * Tests the manifest format from both sides. Sound manifests, most of them SampleManifest with
 * some fields changed, go through WriteReleaseManifest and back through ReadReleaseManifest, and
 * must be accepted with their content intact. Broken ones come from MakeBadManifests in memory and
 * from the folder VANTRELL_BAD_MANIFEST_DIR on disk, and must be refused. The two sets are tied by
 * their number, so a manifest added to one has to be added to the other. ReleaseNameClash is
 * tested apart from the bytes, on lists of paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BadManifests.h"
#include "ReleaseManifest.h"
#include "patch_result.h"

#ifndef VANTRELL_BAD_MANIFEST_DIR
#error "VANTRELL_BAD_MANIFEST_DIR names the folder of refused manifests"
#endif

TEST(ManifestReader, ReadsWhatTheWriterWrites)
{
    ReleaseManifest m = SampleManifest();
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    ReleaseManifest back;
    ASSERT_EQ(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), back));
    EXPECT_EQ(8, back.release);
    EXPECT_EQ("Vantrell", back.name);
    EXPECT_EQ(m.earlier, back.earlier);
    // Has to stop the test when it fails, because the loop uses the same index for both lists.
    ASSERT_EQ(m.entries.size(), back.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        EXPECT_EQ(m.entries[i].state, back.entries[i].state) << i;
        EXPECT_EQ(m.entries[i].path, back.entries[i].path) << i;
        EXPECT_EQ(m.entries[i].size, back.entries[i].size) << i;
        EXPECT_EQ(m.entries[i].hash, back.entries[i].hash) << i;
        // The manifest's own release is given by its number.
        EXPECT_EQ(m.entries[i].first == 0 ? 8 : m.entries[i].first, back.entries[i].first) << i;
        EXPECT_EQ(m.entries[i].last == 0 ? 8 : m.entries[i].last, back.entries[i].last) << i;
    }
    EXPECT_EQ(4u, ReleaseEntryCount(back)) << "two files, one absent, one of every release";
}

TEST(ManifestReader, TakesEveryFieldAtItsBound)
{
    ReleaseManifest m = SampleManifest();
    m.name = std::string(kManifestMaxName, 'N');
    m.release = 65535;
    // The most earlier releases, each with a file: one entry spans them all.
    m.earlier.clear();
    for (size_t r = 1; r <= kManifestMaxEarlier; ++r)
        m.earlier.push_back(static_cast<int>(r));
    // The sample's entries that end at 8 reach its own release. With the release now 65535 they
    // would stop short of it, so they get 0, which stands for the manifest's own release whatever
    // its number.
    for (ManifestEntry &e : m.entries)
        if (e.last == 8)
            e.last = 0;
    m.entries.back().first = 1;
    // The longest path, of names no longer than a patch's own may be.
    std::string longest;
    // Each turn adds 201 characters and stops while 1 to 201 are still to come, so the q's always
    // end the path with a name and bring it to the bound exactly. With a bound of 1000, four turns
    // would give 804 and 196 q's would follow.
    while (longest.size() + 201 < kManifestMaxPath)
        longest += std::string(200, 'p') + "/";
    longest += std::string(kManifestMaxPath - longest.size(), 'q');
    // UTF-8 beyond ASCII
    const std::string cyrillic = "maps/\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b.map";
    for (ManifestEntry &e : m.entries)
        e.path = e.path == "vido32.exe" ? longest : e.path == "help/vido.hlp" ? cyrillic : e.path;
    // Only the number in the entry is raised; the reader sees the manifest alone, so no file of
    // that size is needed.
    m.entries[0].size = kManifestMaxFileSize;
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    ReleaseManifest back;
    EXPECT_EQ(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), back));
}

// One entry may stand for several releases, a path may come back after a
// release without it, and releases between need not be described.
TEST(ManifestReader, TakesAPathOncePerReleaseInAnyShape)
{
    const struct {
        const char *name;
        std::vector<int> earlier;
        std::vector<ManifestEntry> entries;
    } cases[] = {
        {"no earlier release", {}, {Present("vido32.exe", "8"), Absent("data/old.cfg")}},
        {"one entry for every release", {1, 2, 3}, {Present("vido32.exe", "x", 1, 8)}},
        {"releases apart", {2, 5}, {Present("vido32.exe", "5", 2, 5), Present("vido32.exe", "8")}},
        {"back after a release without it", {5, 6, 7},
         {Present("vido32.exe", "x", 5, 8), Present("a.map", "5", 5, 5), Present("a.map", "7", 7, 8)}},
        {"the same version apart", {5, 6, 7},
         {Present("vido32.exe", "x", 5, 8), Present("a.map", "m", 5, 5), Present("a.map", "m", 7, 7), Absent("a.map")}},
        {"by another case in an earlier release", {7},
         {Present("Vido32.EXE", "7", 7, 7), Present("vido32.exe", "8")}},
    };
    for (const auto &c : cases) {
        // The sample supplies only the name and release 8; its entries are replaced together with
        // its earlier releases, since the ranges of the one have to fit the list of the other.
        ReleaseManifest m = SampleManifest();
        m.earlier = c.earlier;
        m.entries = c.entries;
        std::vector<uint8_t> bytes = WriteReleaseManifest(m);
        ReleaseManifest back;
        EXPECT_EQ(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), back)) << c.name;
        EXPECT_EQ(c.earlier, back.earlier) << c.name;
    }
}

// What manifesttool build refuses before it writes a release's manifest.
TEST(ManifestComposer, NamesTwoFilesOfAReleaseThatWindowsTakesForOne)
{
    auto files = [](std::vector<std::string> paths) {
        std::vector<ManifestEntry> out;
        for (const std::string &p : paths) {
            ManifestEntry e;
            // Size, hash and releases stay at their defaults: a clash is a matter of the names
            // alone.
            e.path = p;
            out.push_back(e);
        }
        return out;
    };
    const struct {
        std::vector<std::string> paths;
        const char *said;  // "" when the release can be installed
    } cases[] = {
        {{"maps/\xc3\x84rger.map", "vido32.exe", "maps/\xc3\xa4rger.map"},
         "maps/\xc3\x84rger.map and maps/\xc3\xa4rger.map differ only in letter case"},
        {{"\xd0\x81\xd0\xb6", "\xd1\x91\xd0\x96"}, "differ only in letter case"},
        {{"help", "HELP/vido.hlp"}, "help and HELP/vido.hlp: a file where the other needs a folder"},
        {{"Maps/a.map", "maps/b.map"}, "Maps/a.map and maps/b.map spell one folder in two letter cases"},
        {{"stra\xc3\x9f" "e", "stra\xe1\xba\x9e" "e", "\xc2\xb5", "\xce\x9c", "maps/a.map"}, ""},
    };
    // The last case must pass although it holds pairs that Unicode treats as one letter in two
    // cases, such as the micro sign and the Greek capital mu: Windows keeps such names apart, so
    // both files can be installed.
    for (const auto &c : cases) {
        const std::string said = ReleaseNameClash(files(c.paths));
        if (*c.said == 0)
            EXPECT_EQ("", said);
        else
            EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    }
}

TEST(ManifestReader, RefusesEachBrokenOrHostileFileWithItsOwnResult)
{
    for (const BadManifest &b : MakeBadManifests()) {
        ReleaseManifest m;
        // A name is planted beforehand so that a reader which returns its error without clearing
        // the result is noticed; an untouched empty manifest would look the same as a cleared one.
        m.name = "left over";
        EXPECT_EQ(b.result, ReadReleaseManifest(b.bytes.data(), b.bytes.size(), m)) << b.name;
        EXPECT_TRUE(m.entries.empty() && m.name.empty()) << b.name << ": nothing of it is kept";
    }
}

TEST(ManifestReader, RefusesEveryFileOfTheBadFolder)
{
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(VANTRELL_BAD_MANIFEST_DIR)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ReleaseManifest m;
        EXPECT_NE(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), m)) << e.path().filename().string();
        ++files;
    }
    // An empty folder would pass the loop without a single check, so the count is compared too.
    // Every entry of the folder counts, and a stray file there makes this fail.
    EXPECT_EQ(MakeBadManifests().size(), static_cast<size_t>(files)) << "the folder holds every bad manifest";
}
