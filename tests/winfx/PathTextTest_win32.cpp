// A path chosen in the file dialog, as a text of the system code page: the
// Cyrillic folder on a Western system goes by its short name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "PathText.h"

namespace fs = std::filesystem;

namespace {

const std::wstring kCyrillic = L"\x0418\x0433\x0440\x044b";  // "Игры"

// With no output buffer the call only measures, but it still reports whether a character had to be
// replaced. WC_NO_BEST_FIT_CHARS makes a mere lookalike count as a replacement too.
bool FitsCodePage(const std::wstring &text)
{
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
    return !lossy;
}

}  // namespace

TEST(PathText, ComponentsOutsideTheCodePageGoByTheirShortNames)
{
    if (FitsCodePage(kCyrillic))
        GTEST_SKIP() << "this system's code page has Cyrillic letters";
    const struct {
        const char *name;
        std::wstring path;
        std::vector<std::pair<std::wstring, std::wstring>> shortNames;  // asked for, given
        bool ok;
        std::string text;
    } cases[] = {
        {"plain", L"C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe", {}, true,
         "C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe"},
        {"letters of the code page", L"C:\\Spiele\\Caf\x00e9\\vido32.exe", {}, true, "C:\\Spiele\\Caf\xe9\\vido32.exe"},
        {"a Cyrillic folder", L"C:\\" + kCyrillic + L"\\Vantrell\\vido32.exe", {{L"C:\\" + kCyrillic, L"7C1E~1"}}, true,
         "C:\\7C1E~1\\Vantrell\\vido32.exe"},
        {"two of them", L"D:\\" + kCyrillic + L"\\" + kCyrillic + L"2\\vido32.exe",
         {{L"D:\\" + kCyrillic, L"A~1"}, {L"D:\\" + kCyrillic + L"\\" + kCyrillic + L"2", L"B~2"}}, true,
         "D:\\A~1\\B~2\\vido32.exe"},
        {"no short name", L"C:\\" + kCyrillic + L"\\vido32.exe", {}, false, ""},
        {"a short name that does not fit either", L"C:\\" + kCyrillic + L"\\vido32.exe", {{L"C:\\" + kCyrillic, kCyrillic}},
         false, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::wstring> asked;
        // Stands in for the file system and records each question, so the cases need no such
        // folders on disk. Returning false means that there is no short name, and the conversion
        // is then expected to fail.
        auto shortName = [&](const std::wstring &path, std::wstring &name) {
            asked.push_back(path);
            for (const auto &[prefix, given] : c.shortNames)
                if (prefix == path) {
                    name = given;
                    return true;
                }
            return false;
        };
        std::string text;
        EXPECT_EQ(c.ok, SystemTextForPath(c.path, text, shortName)) << c.name;
        // After a failure neither the text nor the number of lookups is checked.
        if (c.ok) {
            EXPECT_EQ(c.text, text) << c.name;
            EXPECT_EQ(c.shortNames.size(), asked.size()) << c.name << ": only what does not fit is looked up";
        }
    }
}

TEST(PathText, TheSystemsShortNameOfARealFolder)
{
    if (FitsCodePage(kCyrillic))
        GTEST_SKIP() << "this system's code page has Cyrillic letters";
    // The real lookup is used here, so the temporary folder must be on a volume that gives short
    // names.
    fs::path dir = fs::temp_directory_path() / (L"vt-pathtext-" + kCyrillic);
    fs::create_directories(dir);
    std::ofstream(dir / L"vido32.exe") << "MZ";
    std::string text;
    ASSERT_TRUE(SystemTextForPath((dir / L"vido32.exe").wstring(), text, SystemShortName));
    // The ANSI function reads the text in the system code page, so finding the file proves that
    // the text leads to it.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(text.c_str())) << text << " names the file";
    // A question mark is what Windows usually puts in place of a character that the code page
    // lacks.
    EXPECT_EQ(std::string::npos, text.find('?')) << text;
    fs::remove_all(dir);
}
