// Runs with the system code page 932 (Wine takes it from a Japanese locale).
#include <windows.h>

#include <gtest/gtest.h>

#include "InstallLocation.h"
#include "MbcsText.h"

TEST(DoubleByteCodePage, ASecondByte5CIsNotABackslash)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "system code page is " << GetACP() << ", not 932";
    // 0x95 0x5C is one character (U+8868) whose second byte is a backslash.
    const char path[] = "D:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.exe";
    EXPECT_EQ(2 + 1 + 6, FindLastBackslash(path));
    EXPECT_STREQ("D:\\\x83\x5C\x83\x74\x83\x67\\", ApplyDirectoryRule(path));
    EXPECT_EQ(2, FindLastBackslash("D:\\\x95\x5C"));
    EXPECT_EQ(-1, FindLastBackslash("\x95\x5C"));
}
