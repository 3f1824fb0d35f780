// The confirmation on real folders: the installation against the manifests
// of both editions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BadManifests.h"
#include "FromLinux.h"
#include "ReleaseCheck.h"
#include "Trees.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// The two editions are alike and different on purpose. The help file is the same in both, while
// the programs differ in size, "program 8" having 9 bytes and "pro 8" having 5. The test that
// counts the files read depends on both facts.
const Tree kBase8 = {{"vido32.exe", "program 8"}, {"help/vido.hlp", "help 8"}};
const Tree kPro8 = {{"vido32.exe", "pro 8"}, {"vidopro.dll", "pro lib 8"}, {"help/vido.hlp", "help 8"}};

// The entries keep Present's default releases, so they hold for release 8 alone and the manifest
// describes no earlier one. data/old.cfg is the one path that must not exist.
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

// Gives a folder the form in which ConfirmRelease and FindStartingPoint are called here: the
// system's own separators, and one at the end.
std::string SystemPath(const std::string &dir)
{
    std::string native = fs::u8path(dir).make_preferred().string();
    return native + static_cast<char>(fs::path::preferred_separator);
}

// Truncates, because tests write over the manifests that SetUp made; the tail of a longer old one
// would otherwise stay behind the new bytes.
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
    // The order of the names decides the index: editions[0] is the base edition and editions[1] is
    // Pro, and the tests rely on it.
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
    // The edition is -1 when no manifest could be read. There are no findings to list then, and as
    // an index it would lie far outside the vector.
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
    // "help 7" has the 6 bytes of "help 8", so only its content gives it away, while the longer
    // text already differs by its size. Both must end as the same kind of finding.
    Tree sameSize = kBase8, otherSize = kBase8, missing = kBase8, stillThere = kBase8;
    sameSize["help/vido.hlp"] = "help 7";
    otherSize["help/vido.hlp"] = "help 7, longer";
    missing.erase("vido32.exe");
    // Without its program the Pro tree lacks one file by either manifest. The base manifest does
    // not name vidopro.dll, so that file does not count against it: one finding each, and the
    // first edition is taken.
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
        // The folder is made anew for each case; a file left from the one before would count as
        // still there or hide a missing one.
        RemoveTree(install);
        fs::create_directories(fs::u8path(install));
        WriteTree(install, c.tree);
        // Made after the files, at paths the case's tree leaves free, so that a folder stands
        // exactly where the manifest names a file.
        for (const std::string &folder : c.folders)
            fs::create_directories(fs::u8path(install + "/" + folder));
        ReleaseConfirmation r = Confirm();
        EXPECT_EQ(c.confirmed, r.confirmed) << c.name << ": " << Describe(r);
        // Must stop the test when it fails, since the edition is used as an index in the next
        // line.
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
    // 9 bytes of the program and 6 of the help file, 15 in all. Reading the help file again for
    // the Pro manifest would make it 21.
    EXPECT_EQ(kBase8.at("vido32.exe").size() + kBase8.at("help/vido.hlp").size(), r.bytesRead);
}

TEST_F(ReleaseCheck, AManifestThatIsRefusedConfirmsNothing)
{
    WriteTree(install, kBase8);
    std::vector<uint8_t> tampered = WriteReleaseManifest(ManifestOf("Vantrell", kBase8));
    // Flips a single bit in the middle and leaves the length as it was, so the damage has to be
    // found from the content.
    tampered[tampered.size() / 2] ^= 0x20;
    WriteBytes(manifests + "/r8base.vtm", tampered);
    ReleaseConfirmation r = Confirm();
    EXPECT_FALSE(r.confirmed);
    EXPECT_EQ(kPatchCorrupt, r.editions[0].readResult);
    EXPECT_EQ(1, r.edition) << "the other edition's manifest is still read, and finds what differs";

    // With the base manifest still damaged and the Pro manifest gone, nothing is left to compare
    // with. The two causes keep their own results, and no edition is named.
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
        // Writing one byte at this offset makes the file one byte longer than the bound, the
        // smallest size that has to be refused, without putting all the bytes before it in memory.
        big.seekp(static_cast<std::streamoff>(kManifestMaxBytes));
        big.put('x');
    }
    ReleaseConfirmation r = Confirm();
    EXPECT_EQ(kPatchTooLarge, r.editions[0].readResult);
    EXPECT_FALSE(r.confirmed);
}

namespace {

// Both editions at releases 1 to 8, small: a release that only removes a
// file (4), one that only adds one (7), versions of one size (1 and 2 of
// the program), files that come and go.
std::map<int, Tree> BaseReleases()
{
    // Each release starts as a copy of the one before, so only its changes are written out, and a
    // change made to one release passes on to the later ones. The lengths matter as well as the
    // words: several tests rely on which versions share a size.
    std::map<int, Tree> r;
    r[1] = {{"vido32.exe", "base 1"}, {"help/vido.hlp", "help 1"}, {"data/old.cfg", "[old]"},
            {"data/levels.dat", "levels 1"}};
    r[2] = r[1];
    r[2]["vido32.exe"] = "base 2";
    r[2]["help/vido.hlp"] = "help two";
    r[3] = r[2];
    r[3]["vido32.exe"] = "base three";
    r[4] = r[3];
    r[4].erase("data/old.cfg");
    r[5] = r[4];
    r[5]["sounds/new.wav"] = "new sound";
    r[5]["data/levels.dat"] = "levels five";
    r[6] = r[5];
    r[6]["vido32.exe"] = "base six, 6.0C";
    r[6]["help/vido.hlp"] = "help six";
    r[7] = r[6];
    r[7]["data/maps/m3.map"] = "map three";
    r[8] = r[7];
    r[8]["vido32.exe"] = "base eight";
    r[8]["help/vido.hlp"] = "help eight!";
    r[8]["data/levels.dat"] = "levels eight";
    r[8]["data/levels.idx"] = "index";
    return r;
}

std::map<int, Tree> ProReleases()
{
    std::map<int, Tree> r = BaseReleases();
    // Indexed by the release number, so the first text is only a filler for 0. Releases 3 to 5
    // have the same library.
    const char *lib[] = {"", "prolib 1", "prolib 2", "prolib 3", "prolib 3", "prolib 3", "prolib six",
                         "prolib seven", "prolib eight"};
    for (auto &[release, tree] : r) {
        // The tree is a reference into r, so the change stays. Putting a word before the base
        // program keeps the Pro program different from it in every release.
        tree["vido32.exe"] = "pro " + tree["vido32.exe"];
        tree["vidopro.dll"] = lib[release];
    }
    return r;
}

ReleaseManifest ComposedOf(const std::string &name, const std::map<int, Tree> &releases)
{
    std::map<int, std::vector<ManifestEntry>> files;
    // Every file is given for each release that has it, under that release's number; finding the
    // versions that releases share is left to ComposeReleaseManifest.
    for (const auto &[release, tree] : releases)
        for (const auto &[path, content] : tree)
            files[release].push_back(Present(path, content));
    return ComposeReleaseManifest(name, 8, files);
}

class StartingRelease : public ReleaseCheck {
protected:
    void SetUp() override
    {
        // The base class has to run first, as it makes the folders. Its two manifests, which know
        // release 8 only, are then replaced by ones that know releases 1 to 8.
        ReleaseCheck::SetUp();
        WriteBytes(manifests + "/r8base.vtm", WriteReleaseManifest(ComposedOf("Vantrell", BaseReleases())));
        WriteBytes(manifests + "/r8pro.vtm", WriteReleaseManifest(ComposedOf("Vantrell Pro", ProReleases())));
    }
    // Clears the installation before it writes the tree, so a test can call it again and again
    // with nothing left from the call before.
    StartingPoint Find(const Tree &tree, const std::vector<std::string> &folders = {})
    {
        RemoveTree(install);
        fs::create_directories(fs::u8path(install));
        WriteTree(install, tree);
        for (const std::string &f : folders)
            fs::create_directories(fs::u8path(install + "/" + f));
        return FindStartingPoint(SystemPath(manifests), SystemPath(install),
                                 {kReleaseManifestNames[0], kReleaseManifestNames[1]});
    }
};

std::string Differences(const StartingPoint &s)
{
    std::string text;
    for (const Finding &f : s.differences)
        text += " " + f.path + ":" + std::to_string(static_cast<int>(f.kind));
    return text;
}

}  // namespace

TEST_F(StartingRelease, TheComposedManifestIsReadAndSharesWhatReleasesShare)
{
    std::vector<uint8_t> bytes = WriteReleaseManifest(ComposedOf("Vantrell", BaseReleases()));
    ReleaseManifest m;
    ASSERT_EQ(kPatchOk, ReadReleaseManifest(bytes.data(), bytes.size(), m));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7}), m.earlier);
    EXPECT_EQ(7u, ReleaseEntryCount(m)) << "six files of Release 8 and data/old.cfg absent";
    // The versions of each file, one entry each: 5 of the program, 4 of the
    // help file, 3 of the level table, old.cfg, new.wav, the map and the
    // index once, and old.cfg absent.
    EXPECT_EQ(5u + 4 + 3 + 1 + 1 + 1 + 1 + 1, m.entries.size());
}

TEST_F(StartingRelease, EveryReleaseOfBothEditionsIsNamed)
{
    for (const char *edition : {"Vantrell", "Vantrell Pro"}) {
        const std::map<int, Tree> releases = std::string(edition) == "Vantrell" ? BaseReleases() : ProReleases();
        // Some neighbours differ by a single file that comes or goes: release 4 is release 3
        // without data/old.cfg, and release 7 is release 6 with one map more. Telling them apart
        // takes the files that must be absent as well as those that must be there.
        for (const auto &[release, tree] : releases) {
            StartingPoint s = Find(tree);
            ASSERT_GE(s.edition, 0) << edition << " " << release;
            EXPECT_EQ(edition, s.editions[static_cast<size_t>(s.edition)].manifest.name) << release;
            EXPECT_EQ(release, s.release) << edition;
            EXPECT_TRUE(s.exact) << edition << " " << release << ":" << Differences(s);
            EXPECT_TRUE(s.differences.empty()) << edition << " " << release;
            EXPECT_EQ(release == 8, s.release8) << edition << " " << release;
            // Two manifests with eight releases each name the same paths, yet the number of reads
            // must not grow with them.
            EXPECT_LE(s.filesRead, tree.size()) << edition << " " << release << ": each file read at most once";
        }
    }
}

TEST_F(StartingRelease, NoReleaseExactlyNamesTheClosest)
{
    const std::map<int, Tree> base = BaseReleases(), pro = ProReleases();
    Tree byHand = base.at(3), tie = base.at(2), later = base.at(6), missing = base.at(5), proByHand = pro.at(3),
         folder = base.at(7);
    // Both texts have 8 bytes, so the size says release 3 and only the content shows the change.
    byHand["help/vido.hlp"] = "help 2!!";  // the size of release 3's
    // Release 1 differs in the help file, releases 2 and 3 in the program. Release 4 is already
    // two off, since it no longer has data/old.cfg, so 3 is the highest of the closest.
    tie["vido32.exe"] = "base 1";          // one file off releases 1, 2 and 3 each
    later["data/levels.idx"] = "index";
    // This too is a tie. The tree lacks one file of release 5, and it is also release 4 with
    // another level table; the higher of the two must be named.
    missing.erase("sounds/new.wav");
    // Here the editions are equal by count: the base manifest finds one wrong file, the program,
    // and the Pro manifest one, the library. Pro must be named, so the number of differences alone
    // cannot decide between editions, nor can their order.
    proByHand["vidopro.dll"] = "a Pro library changed by hand";
    folder.erase("data/maps/m3.map");
    const struct {
        const char *name;
        Tree tree;
        std::vector<std::string> folders;
        const char *edition;
        int release;
        std::vector<Finding> differences;
    } cases[] = {
        {"a file changed by hand", byHand, {}, "Vantrell", 3, {{"help/vido.hlp", FindingKind::kOtherVersion}}},
        {"as close to three releases: the highest", tie, {}, "Vantrell", 3,
         {{"vido32.exe", FindingKind::kOtherVersion}}},
        {"a file of a later release", later, {}, "Vantrell", 6, {{"data/levels.idx", FindingKind::kStillThere}}},
        {"a file missing", missing, {}, "Vantrell", 5, {{"sounds/new.wav", FindingKind::kMissing}}},
        {"a folder at a file's name", folder, {"data/maps/m3.map"}, "Vantrell", 7,
         {{"data/maps/m3.map", FindingKind::kNotAFile}}},
        {"Pro, its own file changed", proByHand, {}, "Vantrell Pro", 3, {{"vidopro.dll", FindingKind::kOtherVersion}}},
    };
    for (const auto &c : cases) {
        StartingPoint s = Find(c.tree, c.folders);
        ASSERT_GE(s.edition, 0) << c.name;
        EXPECT_EQ(c.edition, s.editions[static_cast<size_t>(s.edition)].manifest.name) << c.name;
        EXPECT_EQ(c.release, s.release) << c.name << ":" << Differences(s);
        EXPECT_FALSE(s.exact) << c.name;
        ASSERT_EQ(c.differences.size(), s.differences.size()) << c.name << ":" << Differences(s);
        for (size_t i = 0; i < c.differences.size(); ++i) {
            EXPECT_EQ(c.differences[i].path, s.differences[i].path) << c.name;
            EXPECT_EQ(c.differences[i].kind, s.differences[i].kind) << c.name;
        }
    }
}

TEST_F(StartingRelease, AFileIsReadOnlyForAReleaseThatCanStillBeTheOne)
{
    // Release 1 but for the level table of release 5: its size is release
    // 5's, and release 5, far off by the sizes of the others, is never
    // compared by content.
    Tree start = BaseReleases().at(1);
    // "levels five" has 11 bytes and "levels 1" has 8, so the size already rules the file out for
    // release 1.
    start["data/levels.dat"] = BaseReleases().at(5).at("data/levels.dat");
    StartingPoint s = Find(start);
    EXPECT_EQ(1, s.release);
    EXPECT_FALSE(s.exact);
    uint64_t others = 0;
    for (const auto &[path, content] : start)
        if (path != "data/levels.dat")
            others += content.size();
    // Three of the four files are read, with 6, 6 and 5 bytes: 17 in all. The level table would
    // add 11.
    EXPECT_EQ(start.size() - 1, s.filesRead);
    EXPECT_EQ(others, s.bytesRead) << "the level table is not read";
}

// --- links in the installation ---------------------------------------------

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool UnderWine()
{
#ifdef _WIN32
    // Wine's ntdll.dll exports this function and that of Windows does not. The module is loaded in
    // every process, so the handle can be asked for without loading anything.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// An installation with a folder beside it, `outside`, that links in it
// lead to; both are removed from Linux, which does not follow the links.
class LinkedInstallation : public ReleaseCheck {
protected:
    void SetUp() override
    {
        ReleaseCheck::SetUp();
        outside = MakeTempDir("outside");
    }
    void TearDown() override
    {
        const fs::path in = fs::u8path(install), out = fs::u8path(outside);
        // One command run in the shared parent folder removes both by their plain names, which
        // works only when they lie side by side. It has to come before the RemoveTree calls, so
        // that these no longer meet a link.
        if (in.parent_path() == out.parent_path())
            FromLinux(in.parent_path().generic_u8string(),
                      "rm -rf '" + in.filename().u8string() + "' '" + out.filename().u8string() + "'");
        RemoveTree(outside);
        ReleaseCheck::TearDown();
    }
    std::string outside;
};

}  // namespace

// The confirmation reads the installation by the engine's rules: a link, on
// the way to a file or at the file itself, is not followed, however much of
// Release 8 it leads to; the engine refused to update through it. What it
// leads to cannot be read. A read-only file with a second name outside is a
// file natively; under Wine, where the engine could not remove it without
// changing the other name's attribute, the engine refuses it as a link, and
// so does the confirmation. OUT stands for the outside folder.
TEST_F(LinkedInstallation, ALinkIsNotRelease8)
{
    const Tree withoutHelp = {{"vido32.exe", "program 8"}};
    const Tree withoutProgram = {{"help/vido.hlp", "help 8"}};
    const struct {
        const char *name;
        Tree inside, beside;
        std::string links;
        std::vector<Finding> findings, findingsUnderWine;
    } cases[] = {
        {"a folder that is a link to Release 8's", withoutHelp, {{"help/vido.hlp", "help 8"}}, "ln -s OUT/help help",
         {{"help/vido.hlp", FindingKind::kUnreadable}},
         {{"help/vido.hlp", FindingKind::kUnreadable}}},
        {"a file that is a link to Release 8's", withoutProgram, {{"vido32.exe", "program 8"}},
         "ln -s OUT/vido32.exe vido32.exe", {{"vido32.exe", FindingKind::kUnreadable}},
         {{"vido32.exe", FindingKind::kUnreadable}}},
        {"a link to a folder where a removed file was", kBase8, {{"data/other.txt", "not old.cfg"}},
         "ln -s OUT/data data", {{"data/old.cfg", FindingKind::kUnreadable}},
         {{"data/old.cfg", FindingKind::kUnreadable}}},
        {"a link to nothing at a removed file's name", kBase8, {}, "mkdir data && ln -s OUT/missing data/old.cfg",
         {{"data/old.cfg", FindingKind::kUnreadable}},
         {{"data/old.cfg", FindingKind::kUnreadable}}},
        {"a read-only file with a second name outside", withoutProgram, {{"vido32.exe", "program 8"}},
         "chmod 0444 OUT/vido32.exe && ln OUT/vido32.exe vido32.exe", {},
         {{"vido32.exe", FindingKind::kUnreadable}}},
    };
    // The links are made from within the installation, so the outside folder is reached one level
    // up. Both folders have to lie in the same parent folder for this.
    const std::string out = "../" + fs::u8path(outside).filename().u8string();
    for (const auto &c : cases) {
        // The links of the case before are removed from Linux, as in TearDown. The result is not
        // looked at here; without Linux the call that makes the links fails too, and the test is
        // skipped there.
        FromLinux(fs::u8path(install).parent_path().generic_u8string(),
                  "rm -rf '" + fs::u8path(install).filename().u8string() + "' '" + out.substr(3) + "'");
        fs::create_directories(fs::u8path(install));
        fs::create_directories(fs::u8path(outside));
        WriteTree(install, c.inside);
        WriteTree(outside, c.beside);
        std::string links = c.links;
        // Each turn searches from the start again, so the text put in must not contain OUT in
        // capitals itself, or the loop would not end.
        for (size_t at; (at = links.find("OUT")) != std::string::npos;)
            links.replace(at, 3, out);
        if (!FromLinux(install, links))
            GTEST_SKIP() << "no Linux here to make links";
        ReleaseConfirmation r = Confirm();
        // The lists differ in the last case only, the read-only file with a second name: natively
        // it has no finding and the release is confirmed, under Wine it has one.
        const std::vector<Finding> &findings = UnderWine() ? c.findingsUnderWine : c.findings;
        EXPECT_EQ(findings.empty(), r.confirmed) << c.name << ": " << Describe(r);
        ASSERT_GE(r.edition, 0) << c.name;
        const EditionCheck &e = r.editions[static_cast<size_t>(r.edition)];
        EXPECT_EQ("Vantrell", e.manifest.name) << c.name;
        EXPECT_EQ(findings.size(), e.findings.size()) << c.name << ": " << Describe(r);
        // Bounded by both lists because the comparison of their sizes above does not stop the
        // test; the findings that are there are still compared.
        for (size_t i = 0; i < findings.size() && i < e.findings.size(); ++i) {
            EXPECT_EQ(findings[i].path, e.findings[i].path) << c.name;
            EXPECT_EQ(findings[i].kind, e.findings[i].kind) << c.name;
        }
    }
}
