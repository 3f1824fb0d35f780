// What ordinals 2 and 4 hand out into their caller's buffer: guard bytes on
// both sides of it stay as they were, whatever its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallerText.h"

TEST(CallerText, NeverWritesOutsideTheBufferItIsGiven)
{
    const std::string text = "help\\vido.hlp";
    const int n = static_cast<int>(text.size());
    const unsigned char kGuard = 0xa5;
    const size_t kSide = 16;
    for (int size : {n + 8, n + 1, n, n - 1, 2, 1, 0, -1}) {
        const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
        std::vector<unsigned char> area(kSide + room + kSide, kGuard);
        char *buffer = reinterpret_cast<char *>(&area[kSide]);
        PutCallerText(text, buffer, size);
        for (size_t i = 0; i < kSide; ++i) {
            EXPECT_EQ(kGuard, area[i]) << "size " << size << ": the byte " << kSide - i << " before";
            EXPECT_EQ(kGuard, area[kSide + room + i]) << "size " << size << ": the byte " << i << " past";
        }
        if (size <= 0)
            continue;
        const size_t kept = std::min(text.size(), room - 1);
        EXPECT_EQ(text.substr(0, kept), std::string(buffer)) << "size " << size;
        for (size_t i = kept + 1; i < room; ++i)
            EXPECT_EQ(kGuard, area[kSide + i]) << "size " << size << ": nothing after the NUL";
    }
    PutCallerText(text, nullptr, 8);  // no buffer: nothing to write to
}
