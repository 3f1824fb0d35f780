// The user's readme: CRLF throughout (older Notepad shows a file with bare
// LFs as one line), and the answers a user looks for in it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#ifndef VANTRELL_README
#error "VANTRELL_README names release/readme.txt"
#endif

namespace {

std::string Readme()
{
    std::ifstream in(VANTRELL_README, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Readme, EveryLineEndsWithCrLf)
{
    std::string text = Readme();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF at byte " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a bare CR at byte " << i;
        }
    }
}

TEST(Readme, SaysWhatTheMessagesMeanAndWhereTheLogIs)
{
    std::string text = Readme();
    const char *needed[] = {
        "\"Error:  Could not apply patch\"",
        "\"The update was not successful.\"",
        "\"The Patch was not successful.\"",
        "\"This folder name cannot be used\"",
        "a half-finished step is put\r\nback in order",
        "VantrellPatch.log in your Vantrell directory",
        "please send this\r\nfile",
        "older than 6.0C",
        "backup holds the 6.0C versions",
    };
    for (const char *n : needed)
        EXPECT_NE(std::string::npos, text.find(n)) << n;
}
