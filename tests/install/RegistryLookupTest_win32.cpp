// The default directory from the App Paths entry of the test prefix's local
// machine hive, read through the 32-bit view the updater sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "InstallLocation.h"

namespace {

const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe";

class RegistryLookup : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
    void TearDown() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
    void Register(const std::string &value)
    {
        HKEY key;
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
