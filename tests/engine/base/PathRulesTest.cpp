#include <gtest/gtest.h>

#include "NameFold.h"
#include "PathRules.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(PathRules, RefusesNamesThatAreNotWhatTheySeemOnTheTarget)
{
    const std::string refused[] = {
        // The engine's own names, in any letter case.
        "f.VTNEW~", "f.VtOld~", "dir/F.VTBAK~", ".VTPATCH.journal", "lib/.VtPatch.commit",
        // Ports written with superscript digits.
        "COM\xc2\xb9", "com\xc2\xb2", "LPT\xc2\xb3", "lib/COM\xc2\xb9.dll", "LPT\xc2\xb2  .txt", "Lpt\xc2\xb9.a.b",
        // Longer than a name the engine can add its suffixes to.
        Repeat('a', 249), "d/" + Repeat('a', 249), Repeat('a', 249) + "/x",
        // Shaped like the short names the system makes up.
        "LONG~ZGP.BIN", "LONGFI~1.BIN", "longfi~1", "dir/PROGRA~1/x.exe", "~1", "ABCDEFG~.TXT", "A~.T", "~",
        "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4~1.txt",
        // Not UTF-8: overlong forms (of "/", "." and NUL), surrogates, beyond
        // U+10FFFF, stray or missing continuation bytes.
        "a\xc0\xaf" "b", "\xc0\xae", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf",
        "x\xc0\x80", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80", "a\xbf",
        "\xc3", "\xe2\x82", "\xc3(", "\xe2(\xa1", "\xff", "\xfe", "\xf8\x88\x80\x80\x80",
        "\xf8\x90\x80\x80", "\xfc\x90\x80\x80",
    };
    for (const std::string &p : refused)
        EXPECT_FALSE(IsSafeEntryPath(p)) << p;
}

TEST(PathRules, AcceptsNamesNextToTheRefusedOnes)
{
    const std::string accepted[] = {
        "vido32.exe", "lib/vessa.dll", "f.vtnew", "f.vtnew~x", ".vtpatch", "vtpatch.journal",
        "COM\xc2\xb9x", "COM\xe2\x81\xb4", "COM10", "LPT", "lib/CO\xc2\xb9",
        Repeat('a', 248), "d/" + Repeat('a', 248), Repeat('a', 248) + "/x",
        "LONG~FILE.BIN", "ABCDEFGH~.TXT", "A~B.BINX", "a~b.c.d", "readme.tx~", "~$report.docx", ".~ab",
        "\xe3\x83\x95\xe3\x83\x95\xe3\x83\x95\xe3\x83\x95\xe3\x83\x95\xe3\x83\x95\xe3\x83\x95~1.txt",
        "caf\xc3\xa9.txt", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbd", "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80.txt",
    };
    for (const std::string &p : accepted)
        EXPECT_TRUE(IsSafeEntryPath(p)) << p;
}

TEST(PathRules, FindsTwoNamesForOneFileOrAFileInTheWayOfAFolder)
{
    const struct {
        std::vector<std::string> paths;
        bool clash;
        size_t first, second;
    } cases[] = {
        {{"a", "A"}, true, 0, 1},
        {{"Lib/A.dll", "x", "lib/a.DLL"}, true, 0, 2},
        {{"a", "a/b"}, true, 0, 1},
        {{"A/b", "a"}, true, 0, 1},
        {{"dir/Sub", "DIR/sub/file"}, true, 0, 1},
        // Names that sort between a file and what runs on under it.
        {{"a-b", "a", "a.txt", "a0", "a!", "a/b"}, true, 1, 5},
        {{"a/b/c", "a/b-", "A/B"}, true, 0, 2},
        // One folder in two letter cases is one folder on Windows.
        {{"a/b", "a/c", "A/d"}, true, 1, 2},
        {{"Data/x", "data/y"}, true, 0, 1},
        {{"ab", "a/b"}, false, 0, 0},
        {{"a-b", "a/b", "a.b"}, false, 0, 0},
        {{"a", "ab/c", "b/a"}, false, 0, 0},
        // Beyond ASCII, as Windows folds names: Latin, Greek, Cyrillic,
        // fullwidth letters, a folder spelled otherwise above a file.
        {{"maps/\xc3\x84rger.map", "maps/\xc3\xa4rger.map"}, true, 0, 1},
        {{"\xce\x91\xce\x98\xce\x97\xce\x9d\xce\x91", "\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1"}, true, 0, 1},
        {{"\xd0\x81\xd0\xb6.txt", "\xd1\x91\xd0\x96.TXT"}, true, 0, 1},
        {{"\xef\xbc\xa1.bin", "\xef\xbd\x81.bin"}, true, 0, 1},
        {{"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9/x"}, true, 0, 1},
        // What Windows keeps apart: no simple upper case (sharp s and its
        // capital), beyond the plane (Deseret), a letter and its look-alike,
        // an upper case that does not lower-case back (micro sign and mu,
        // final and small sigma, dotless i and I).
        {{"stra\xc3\x9f" "e", "stra\xe1\xba\x9e" "e", "STRASSE"}, false, 0, 0},
        {{"\xc2\xb5", "\xce\x9c", "\xcf\x82", "\xcf\x83", "\xc4\xb1", "I"}, false, 0, 0},
        {{"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"}, false, 0, 0},
        {{"\xd0\xb0", "a"}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const auto &c : cases) {
        size_t first = 99, second = 99;
        std::string shown;
        for (const std::string &p : c.paths)
            shown += p + " ";
        ASSERT_EQ(c.clash, FindPathClash(c.paths, first, second) != PathClash::kNone) << shown;
        if (c.clash) {
            EXPECT_EQ(c.first, first) << shown;
            EXPECT_EQ(c.second, second) << shown;
        }
    }
}

// One rule for the reader, the builder and the manifests: each kind of
// clash is told as what it is.
TEST(PathRules, EachClashIsToldAsWhatItIs)
{
    const struct {
        std::vector<std::string> paths;
        PathClash clash;
    } cases[] = {
        {{"Vido32.exe", "vido32.EXE"}, PathClash::kOneName},
        {{"data", "DATA/levels.dat"}, PathClash::kFileAsFolder},
        {{"data/a", "Data/b"}, PathClash::kOneFolder},
        {{"maps/x/a", "maps/X/b"}, PathClash::kOneFolder},
        {{"maps/x/a", "maps/y/b"}, PathClash::kNone},
    };
    for (const auto &c : cases) {
        size_t first, second;
        EXPECT_EQ(c.clash, FindPathClash(c.paths, first, second)) << c.paths[0] << " " << c.paths[1];
    }
}

TEST(NameFold, FoldsAsWindowsUpperCasesEachCodeUnit)
{
    const struct {
        const char *name, *folded;
    } cases[] = {
        {"vido32.exe", "VIDO32.EXE"},
        {"maps/\xc3\xa4rger.map", "MAPS/\xc3\x84RGER.MAP"},                      // a-umlaut
        {"\xc3\xbf", "\xc5\xb8"},                                                  // y-diaeresis, out of Latin-1
        {"\xcf\x83\xce\xa3\xcf\x82", "\xce\xa3\xce\xa3\xcf\x82"},                    // small, capital sigma; final stays
        {"\xd1\x91\xd0\xb6", "\xd0\x81\xd0\x96"},                                    // Cyrillic
        {"\xef\xbd\x81\xef\xbd\x9a", "\xef\xbc\xa1\xef\xbc\xba"},                    // fullwidth a, z
        {"\xc4\xb1\xc2\xb5", "\xc4\xb1\xc2\xb5"},                                      // dotless i, micro: no pair
        {"\xc9\x90", "\xe2\xb1\xaf"},                                               // turned a: longer
        {"\xc3\x9f\xe1\xba\x9e", "\xc3\x9f\xe1\xba\x9e"},                            // sharp s: no simple upper case
        {"\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8"},                                  // beyond the plane: as it is
        {"a\xc3(\xff\xed\xa0\x80z", "A\xc3(\xff\xed\xa0\x80Z"},                      // not UTF-8: byte by byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.folded, FoldName(c.name)) << c.name;
    // The runs of the table against single code units around their edges.
    EXPECT_EQ(u'\u0100', FoldCodeUnit(u'\u0101'));
    EXPECT_EQ(u'\u0100', FoldCodeUnit(u'\u0100'));
    EXPECT_EQ(u'\u012E', FoldCodeUnit(u'\u012F'));
    EXPECT_EQ(u'\u0130', FoldCodeUnit(u'\u0130'));
    EXPECT_EQ(u'\uFF3A', FoldCodeUnit(u'\uFF5A'));
    EXPECT_EQ(u'\uFF5B', FoldCodeUnit(u'\uFF5B'));
    EXPECT_EQ(char16_t(0xD801), FoldCodeUnit(char16_t(0xD801)));
    EXPECT_EQ(u'\uFFFF', FoldCodeUnit(u'\uFFFF'));
}
