// The default directory from the App Paths entry of the test prefix's local
// machine hive, read through the 32-bit view the updater sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "InstallLocation.h"

namespace {

// RegisterWide spells the same path again as a wide literal, so the two must change together:
// SetUp and TearDown delete by this spelling and would miss a key created under another.
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe";

// Works on the real HKEY_LOCAL_MACHINE, so creating the key needs write access there. The key is
// removed before and after each test, so a value one test registered cannot decide the result of
// the next.
class RegistryLookup : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
    void TearDown() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
    void RegisterWide(const std::wstring &value)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                                                 L"Paths\\vido32.exe", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        // The null name selects the key's default value. The size is in bytes and takes in the
        // terminator, so a value of 10 characters is passed as 11 * sizeof(wchar_t), which is 22.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
        RegCloseKey(key);
    }
    void Register(const std::string &value)
    {
        HKEY key;
        // Opens the key if it is already there, so a loop over cases can overwrite the default
        // value without deleting the key in between.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                                 nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                                static_cast<DWORD>(value.size() + 1)));
        RegCloseKey(key);
    }
};

}  // namespace

TEST_F(RegistryLookup, WithoutTheKeyTheBuiltInDirectory)
{
    EXPECT_STREQ("C:\\Program Files\\Brenvale\\Vantrell\\", GetDefaultInstallDir());
}

TEST_F(RegistryLookup, RegisteredValues)
{
    // The directory runs up to and including the last backslash; with no backslash, or one at the
    // very start only, the value comes back whole. An empty value gives an empty directory, not
    // the built-in one. At the length limit, 3 + 245 + 6 is 254 characters, 255 bytes with the
    // terminator, and is taken; 3 + 247 + 6 is 256 characters, 257 bytes with it, and falls back
    // to the built-in directory.
    const struct {
        std::string value;
        std::string dir;
    } cases[] = {
        {"D:\\Apps\\Vantrell\\vido32.exe", "D:\\Apps\\Vantrell\\"},
        {"D:\\Apps\\Vantrell\\", "D:\\Apps\\Vantrell\\"},
        {"\\\\fileserver\\apps\\Vantrell\\vido32.exe", "\\\\fileserver\\apps\\Vantrell\\"},
        {"vido32.exe", "vido32.exe"},
        {"\\vido32.exe", "\\vido32.exe"},
        // In quotes, as installers often write it: the directory inside them.
        {"\"D:\\Apps\\Vantrell\\vido32.exe\"", "D:\\Apps\\Vantrell\\"},
        {"\"C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe\" /nosplash", "C:\\Program Files\\Brenvale\\Vantrell\\"},
        {"", ""},
        {"E:\\" + std::string(245, 'v') + "\\x.exe", "E:\\" + std::string(245, 'v') + "\\"},  // 255 bytes: fits
        {"E:\\" + std::string(300, 'v') + "\\vido32.exe", "C:\\Program Files\\Brenvale\\Vantrell\\"},
        {"E:\\" + std::string(247, 'v') + "\\x.exe", "C:\\Program Files\\Brenvale\\Vantrell\\"},  // 256: no room for 0
    };
    for (const auto &c : cases) {
        Register(c.value);
        EXPECT_EQ(c.dir, std::string(GetDefaultInstallDir())) << c.value.substr(0, 60);
    }
}

// A folder name outside the system code page: read wide, and named by its
// short name, as Browse names it; never with question marks.
TEST_F(RegistryLookup, AFolderOutsideTheCodePageByItsShortName)
{
    namespace fs = std::filesystem;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    fs::path base = fs::path(temp) / (L"vt-registry-" + std::to_wstring(GetCurrentProcessId()));
    fs::path folder = base / L"\x0418\x0433\x0440\x044b" / L"Vantrell";
    fs::create_directories(folder);
    // The program has to exist on disk: a short name can be had only for a path that is there, and
    // the attribute check below looks for this very file.
    std::ofstream(folder / L"vido32.exe") << "MZ";
    const std::wstring program = (folder / L"vido32.exe").wstring();
    const struct {
        const char *name;
        std::wstring value;
        bool found;  // else the built-in directory
    } cases[] = {
        {"plain", program, true},
        {"in quotes, with arguments", L"\"" + program + L"\" /nosplash", true},
        {"a folder that is not there has no short name", (base / L"\x0416\x0443\x043a" / L"vido32.exe").wstring(),
         false},
    };
    for (const auto &c : cases) {
        RegisterWide(c.value);
        std::string dir(GetDefaultInstallDir());
        if (!c.found) {
            EXPECT_EQ("C:\\Program Files\\Brenvale\\Vantrell\\", dir) << c.name;
            continue;
        }
        EXPECT_EQ(std::string::npos, dir.find('?')) << c.name << ": " << dir;
        // Stops here on an empty string, because back() on one is undefined.
        ASSERT_FALSE(dir.empty()) << c.name;
        EXPECT_EQ('\\', dir.back()) << c.name;
        // Asks through the ANSI call, so the narrow string itself must lead back to the folder; a
        // character lost in conversion would name something else.
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir + "vido32.exe").c_str()))
            << c.name << ": " << dir << " names the folder of the registered program";
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
}
