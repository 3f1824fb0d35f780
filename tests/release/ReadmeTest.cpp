// The user's readme: CRLF throughout (older Notepad shows a file with bare
// LFs as one line), and the answers a user looks for in it, with each of the
// update's messages in its own words.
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
        "\"The update files are damaged: a file of this update is missing, has been changed, or is not part of it.\"",
        "unpack the update again",
        "\"The update was not successful.\"",
        "\"The Patch was not successful.\"",
        "\"This folder name cannot be used\"",
        "a half-finished step is put\r\nback in order",
        "VantrellPatch.log in your Vantrell directory",
        "please send this\r\nfile",
        "older than 6.0C",
        "backup holds the 6.0C versions",
        // A file changed by hand, administrator rights, the update put back
        // whole, one update at a time, a second backup beside the first.
        "Restore it from your own copy or reinstall Vantrell, then update again.",
        "Windows will ask for administrator rights",
        "\"Vantrell was put back exactly as it was before the update: nothing was changed.\"\r\n",
        "\"Vantrell could not be put back completely as it was before the update\"",
        "the update\r\n    first finishes putting Vantrell back",
        "\"Another update of Vantrell is running on this installation.\"",
        "Only one update runs at a time",
        "\"Vantrell Patch is already running\"",
        "puts the new copies in\r\n\"backup (2)\"",
        "VantrellPatch.log in your\r\ntemporary folder",
        // The log's step lines, in its own words.
        "Lines that say \"changed nothing\" are normal",
        "A line that says \"FAILED\" names the file",
    };
    for (const char *n : needed)
        EXPECT_NE(std::string::npos, text.find(n)) << n;
}
