/*
 * Checks how a path from outside becomes the install directory: the cut after the last backslash,
 * the copy out of a fixed-size buffer and the removal of quotes. The two table tests name the
 * failing input in their message.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "InstallLocation.h"

TEST(DirectoryRule, KeepsEverythingUpToTheLastBackslashAfterTheFirstCharacter)
{
    // A backslash at index 0 does not count, so "\vido32.exe" comes back whole, and a forward
    // slash is no separator. A leading quote stays, while the closing one goes with the file name.
    const struct {
        const char *path;
        const char *dir;
    } cases[] = {
        {"C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe", "C:\\Program Files\\Brenvale\\Vantrell\\"},
        {"D:\\Apps\\Vantrell\\vido32.exe", "D:\\Apps\\Vantrell\\"},
        {"D:\\Apps\\Vantrell\\", "D:\\Apps\\Vantrell\\"},
        {"\\\\server\\share\\Vantrell\\vido32.exe", "\\\\server\\share\\Vantrell\\"},
        {"vido32.exe", "vido32.exe"},
        {"\\vido32.exe", "\\vido32.exe"},
        {"\"C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe\"", "\"C:\\Program Files\\Brenvale\\Vantrell\\"},
        {"", ""},
        {"C:/Apps/vido32.exe", "C:/Apps/vido32.exe"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.dir, ApplyDirectoryRule(c.path)) << c.path;
}

TEST(DirectoryRule, APathBufferWithoutZeroIsTakenToItsEndOnly)
{
    struct {
        char path[kInstallPathBufferSize];
        char guard[8];
    } b;
    // Leaves no zero in the path, with the guard right behind it. A copy that looked for a
    // terminator would run on into the G bytes.
    memset(b.path, 'x', sizeof b.path);
    memcpy(b.path, "D:\\", 3);
    memset(b.guard, 'G', sizeof b.guard);
    CString taken = TakePathBuffer(b.path);
    EXPECT_EQ(kInstallPathBufferSize, taken.GetLength());
    EXPECT_EQ(nullptr, strchr(taken, 'G'));
}

TEST(RegisteredPath, QuotesAroundThePathAreTakenOff)
{
    // A quote counts only as the first character. The path then ends at the next quote, which
    // drops " /nosplash", or at the end of the text.
    const struct {
        const char *value;
        const char *path;
    } cases[] = {
        {"\"D:\\Apps\\Vantrell\\vido32.exe\"", "D:\\Apps\\Vantrell\\vido32.exe"},
        {"\"D:\\Apps\\Vantrell\\vido32.exe\" /nosplash", "D:\\Apps\\Vantrell\\vido32.exe"},
        {"\"D:\\Apps\\Vantrell\\vido32.exe", "D:\\Apps\\Vantrell\\vido32.exe"},
        {"\"\"", ""},
        {"\"", ""},
        {"D:\\Apps\\Vantrell\\vido32.exe", "D:\\Apps\\Vantrell\\vido32.exe"},
        {"D:\\Apps\\\"odd\"\\vido32.exe", "D:\\Apps\\\"odd\"\\vido32.exe"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.path, UnquoteRegisteredPath(c.value)) << c.value;
}
