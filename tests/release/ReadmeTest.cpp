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
        "Put back that file from your own copy, or\r\n        reinstall Vantrell",
        "Windows will ask for administrator rights",
        "\"Vantrell was put back exactly as it was before the update: nothing was changed.\"\r\n",
        "\"Vantrell could not be put back completely as it was before the update\"",
        "the update\r\n    first finishes putting Vantrell back",
        "\"Another update of Vantrell is running on this installation.\"",
        "Only one update runs at a time",
        "\"Vantrell Patch is already running\"",
        "comes\r\n    to the front, right behind this message",
        "\"Vantrell Patch cannot start: no other update of Vantrell is running, but\r\nanother program is using the name",
        "Close your other programs, or\r\n    restart Windows, then start VantrellPatch.exe again.",
        "puts the new copies in\r\n\"backup (2)\"",
        "VantrellPatch.log in your\r\ntemporary folder",
        // What stopped an update, the line of the log that says it, how to
        // stop the update, each of our own messages after a failure.
        "the line that begins\r\n    \"What stopped the update\"",
        "press Alt+F4",
        "\"... is in use by another program.\"",
        "\"Windows denied the update access to ...\"",
        "\"The disk of ... is full.\"",
        "\"... has a folder at every name the backup can take\"",
        "\"You stopped the update.\"",
        "\"The update file ... is in use by another program.\"",
        "\"The last update of Vantrell could not yet be put back completely\"",
        "\"The backup copies of the files this update changed are in ...\"",
        "\"No report of this update could be written\"",
        "(the lost journal key)",
        // The log's step lines, in its own words.
        "Lines that say \"changed nothing\" are normal",
        "A line that says \"FAILED\" names the file",
    };
    for (const char *n : needed)
        EXPECT_NE(std::string::npos, text.find(n)) << n;
}
