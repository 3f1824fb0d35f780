// The confirmation on real folders: the installation against the manifests
// of both editions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BadManifests.h"
#include "ReleaseCheck.h"
#include "Trees.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

const Tree kBase8 = {{"vido32.exe", "program 8"}, {"help/vido.hlp", "help 8"}};
const Tree kPro8 = {{"vido32.exe", "pro 8"}, {"vidopro.dll", "pro lib 8"}, {"help/vido.hlp", "help 8"}};

ReleaseManifest ManifestOf(const std::string &name, const Tree &tree)
{
    ReleaseManifest m;
    m.release = 8;
    m.name = name;
    for (const auto &[path, content] : tree)
        m.entries.push_back(Present(path, content));
    m.entries.push_back(Absent("data/old.cfg"));
    return m;
}

std::string SystemPath(const std::string &dir)
{
    std::string native = fs::u8path(dir).make_preferred().string();
    return native + static_cast<char>(fs::path::preferred_separator);
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(fs::u8path(path), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ReleaseCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        manifests = MakeTempDir("manifests");
        install = MakeTempDir("install");
        WriteBytes(manifests + "/r8base.vtm", WriteReleaseManifest(ManifestOf("Vantrell", kBase8)));
        WriteBytes(manifests + "/r8pro.vtm", WriteReleaseManifest(ManifestOf("Vantrell Pro", kPro8)));
    }
    void TearDown() override
    {
        RemoveTree(manifests);
        RemoveTree(install);
    }
    ReleaseConfirmation Confirm()
    {
        return ConfirmRelease(SystemPath(manifests), SystemPath(install),
                              {kReleaseManifestNames[0], kReleaseManifestNames[1]});
    }
    std::string manifests, install;
};

std::string Describe(const ReleaseConfirmation &c)
{
    std::string s = c.confirmed ? "confirmed" : "not confirmed";
    if (c.edition >= 0)
        for (const Finding &f : c.editions[static_cast<size_t>(c.edition)].findings)
            s += " " + f.path + ":" + std::to_string(static_cast<int>(f.kind));
    return s;
}

}  // namespace

TEST_F(ReleaseCheck, FindsWhatIsNotRelease8)
{
    Tree base8Plus = kBase8;
    base8Plus["saves/game1.sav"] = "the user's own";
    base8Plus["backup/vido32.exe"] = "program 6";
    base8Plus["vidopro.dll"] = "a Pro file in a base installation";
    Tree sameSize = kBase8, otherSize = kBase8, missing = kBase8, stillThere = kBase8;
    sameSize["help/vido.hlp"] = "help 7";
    otherSize["help/vido.hlp"] = "help 7, longer";
    missing.erase("vido32.exe");
    Tree tie = kPro8;  // one file short of either edition
    tie.erase("vido32.exe");
    stillThere["data/old.cfg"] = "[old]";
    const struct {
        const char *name;
        Tree tree;
        std::vector<std::string> folders;
        bool confirmed;
        const char *edition;
        std::vector<Finding> findings;
    } cases[] = {
        {"base Release 8", kBase8, {}, true, "Vantrell", {}},
        {"Pro Release 8", kPro8, {}, true, "Vantrell Pro", {}},
        {"with the user's files and a backup", base8Plus, {}, true, "Vantrell", {}},
        {"a file at another version, same size", sameSize, {}, false, "Vantrell",
         {{"help/vido.hlp", FindingKind::kOtherVersion}}},
        {"a file at another version and size", otherSize, {}, false, "Vantrell",
         {{"help/vido.hlp", FindingKind::kOtherVersion}}},
        {"a file missing", missing, {}, false, "Vantrell", {{"vido32.exe", FindingKind::kMissing}}},
        {"as close to either edition: the first is told", tie, {}, false, "Vantrell",
         {{"vido32.exe", FindingKind::kMissing}}},
        {"a file Release 8 no longer has", stillThere, {}, false, "Vantrell",
         {{"data/old.cfg", FindingKind::kStillThere}}},
        {"a folder where a removed file was", kBase8, {"data/old.cfg"}, false, "Vantrell",
         {{"data/old.cfg", FindingKind::kStillThere}}},
        {"a folder where a file belongs", {{"vido32.exe", "program 8"}}, {"help/vido.hlp"}, false, "Vantrell",
         {{"help/vido.hlp", FindingKind::kNotAFile}}},
    };
    for (const auto &c : cases) {
        RemoveTree(install);
        fs::create_directories(fs::u8path(install));
        WriteTree(install, c.tree);
        for (const std::string &folder : c.folders)
            fs::create_directories(fs::u8path(install + "/" + folder));
        ReleaseConfirmation r = Confirm();
        EXPECT_EQ(c.confirmed, r.confirmed) << c.name << ": " << Describe(r);
        ASSERT_GE(r.edition, 0) << c.name;
        const EditionCheck &e = r.editions[static_cast<size_t>(r.edition)];
        EXPECT_EQ(c.edition, e.manifest.name) << c.name;
        ASSERT_EQ(c.findings.size(), e.findings.size()) << c.name << ": " << Describe(r);
        for (size_t i = 0; i < c.findings.size(); ++i) {
            EXPECT_EQ(c.findings[i].path, e.findings[i].path) << c.name;
            EXPECT_EQ(c.findings[i].kind, e.findings[i].kind) << c.name;
        }
    }
}

TEST_F(ReleaseCheck, ReadsEachFileOnceWhateverTheManifestsThatNameIt)
{
    WriteTree(install, kBase8);
    ReleaseConfirmation r = Confirm();
    EXPECT_TRUE(r.confirmed);
    // vido32.exe and the help file; the Pro manifest's vido32.exe differs in
    // size and is not read, its help file is the one already read.
    EXPECT_EQ(2u, r.filesRead);
    EXPECT_EQ(kBase8.at("vido32.exe").size() + kBase8.at("help/vido.hlp").size(), r.bytesRead);
}

TEST_F(ReleaseCheck, AManifestThatIsRefusedConfirmsNothing)
{
    WriteTree(install, kBase8);
    std::vector<uint8_t> tampered = WriteReleaseManifest(ManifestOf("Vantrell", kBase8));
    tampered[tampered.size() / 2] ^= 0x20;
    WriteBytes(manifests + "/r8base.vtm", tampered);
    ReleaseConfirmation r = Confirm();
    EXPECT_FALSE(r.confirmed);
    EXPECT_EQ(kPatchCorrupt, r.editions[0].readResult);
    EXPECT_EQ(1, r.edition) << "the other edition's manifest is still read, and finds what differs";

    fs::remove(fs::u8path(manifests + "/r8pro.vtm"));
    r = Confirm();
    EXPECT_FALSE(r.confirmed);
    EXPECT_EQ(kPatchFileUnreadable, r.editions[1].readResult);
    EXPECT_EQ(-1, r.edition);
}

TEST_F(ReleaseCheck, AManifestAboveItsBoundIsNotReadIn)
{
    WriteTree(install, kBase8);
    {
        std::ofstream big(fs::u8path(manifests + "/r8base.vtm"), std::ios::binary | std::ios::trunc);
        big.seekp(static_cast<std::streamoff>(kManifestMaxBytes));
        big.put('x');
    }
    ReleaseConfirmation r = Confirm();
    EXPECT_EQ(kPatchTooLarge, r.editions[0].readResult);
    EXPECT_FALSE(r.confirmed);
}
