// The Windows key folder and key, checked before they are trusted: in
// folders of the test's own, as the engine checks its real one. Wine does not
// enforce access lists: what is tested is the lists themselves.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FromLinux.h"
#include "KeyFolder_win32.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

class KeyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = fs::temp_directory_path() /
                 ("vantrell-key-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(parent);
        fs::create_directories(parent);
        dir = (parent / "VantrellPatch").wstring();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(parent, ignored);
    }
    // The folder's list in SDDL, as read back.
    std::wstring ListOf(const std::wstring &path)
    {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &sd) != ERROR_SUCCESS)
            return L"(unreadable)";
        wchar_t *text = nullptr;
        std::wstring list;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                                 nullptr))
            list = text;
        LocalFree(text);
        LocalFree(sd);
        return list;
    }
    fs::path parent;
    std::wstring dir;
};

}  // namespace

// A folder there already whose list lets others write in it: no key kept
// there could be trusted. Where Wine keeps no list of its own for a folder it
// reads one from the Linux mode, "Everyone" from the bits of others: what the
// list it gives says is what is checked. Made anew, it passes.
TEST_F(KeyFolder, OneThatOthersMayWriteIsRefused)
{
    struct Case {
        const char *mode;
        int expected;
    };
    const Case cases[] = {{"700", kPatchOk}, {"755", kPatchOk}, {"757", kPatchKeyUnsafe}, {"777", kPatchKeyUnsafe},
                          {"753", kPatchKeyUnsafe}};
    for (const Case &c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(FromLinux(parent.string(), std::string("chmod ") + c.mode + " VantrellPatch")) << c.mode;
        EXPECT_EQ(c.expected, MakeKeyFolder(dir, true))
            << c.mode << ": its list read back as " << fs::path(ListOf(dir)).string();
    }
    fs::remove_all(dir);
    EXPECT_EQ(kPatchOk, MakeKeyFolder(dir, true)) << "made anew: " << fs::path(ListOf(dir)).string();
    EXPECT_EQ(kPatchOk, MakeKeyFolder(dir, false)) << "there already";
}

// A key is put in place whole or not at all: one that is not whole (a cut
// of an engine that wrote it in place) is refused and left as it is.
TEST_F(KeyFolder, AKeyIsMadeWholeAndAShortOneIsRefused)
{
    ASSERT_EQ(kPatchOk, MakeKeyFolder(dir, true));
    const fs::path key = fs::path(dir) / "journal.key";
    // What a cut of this very process left at the name it writes first.
    std::ofstream(fs::path(key.wstring() + L".new." + std::to_wstring(GetCurrentProcessId())), std::ios::binary) << "cut";
    Digest made{}, again{};
    ASSERT_EQ(kPatchOk, KeyIn(dir, made));
    EXPECT_EQ(32u, fs::file_size(key));
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir))
        files += e.path() != key;
    EXPECT_EQ(0u, files) << "nothing beside the key";
    ASSERT_EQ(kPatchOk, KeyIn(dir, again));
    EXPECT_EQ(made, again) << "a key there is never replaced";

    std::ofstream(key, std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(kPatchKeyUnsafe, KeyIn(dir, again));
    EXPECT_EQ(5u, fs::file_size(key));
}
