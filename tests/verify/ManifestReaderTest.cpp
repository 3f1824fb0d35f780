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
    ASSERT_EQ(m.entries.size(), back.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        EXPECT_EQ(m.entries[i].state, back.entries[i].state) << i;
        EXPECT_EQ(m.entries[i].path, back.entries[i].path) << i;
        EXPECT_EQ(m.entries[i].size, back.entries[i].size) << i;
        EXPECT_EQ(m.entries[i].hash, back.entries[i].hash) << i;
    }
}

TEST(ManifestReader, TakesEveryFieldAtItsBound)
{
    ReleaseManifest m = SampleManifest();
    m.name = std::string(kManifestMaxName, 'N');
    m.release = 65535;
    // The longest path, of names no longer than a patch's own may be.
    std::string longest;
    while (longest.size() + 201 < kManifestMaxPath)
        longest += std::string(200, 'p') + "/";
    longest += std::string(kManifestMaxPath - longest.size(), 'q');
    m.entries[0].path = longest;
    m.entries[0].size = kManifestMaxFileSize;
    m.entries[1].path = "maps/\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b.map";  // UTF-8 beyond ASCII
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    ReleaseManifest back;
    EXPECT_EQ(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), back));
}

TEST(ManifestReader, RefusesEachBrokenOrHostileFileWithItsOwnResult)
{
    for (const BadManifest &b : MakeBadManifests()) {
        ReleaseManifest m;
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
    EXPECT_EQ(MakeBadManifests().size(), static_cast<size_t>(files)) << "the folder holds every bad manifest";
}
