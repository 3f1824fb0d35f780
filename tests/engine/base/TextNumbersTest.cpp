// The one spelling of each number in the engine's text files.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "TextNumbers.h"

namespace {

// The bound is inclusive: with a bound of 10, "10" is taken and "11" refused. Leading zeros,
// signs, spaces and the empty string are refused as well, so each value has a single accepted
// text.
TEST(TextNumbers, DecimalsHaveOneSpellingAndABound)
{
    const struct {
        const char *text;
        uint64_t max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", 10, true, 0},
        {"10", 10, true, 10},
        {"11", 10, false, 0},
        {"1099511627776", 1ull << 40, true, 1ull << 40},
        {"1099511627777", 1ull << 40, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},  // one past: no wrap
        {"99999999999999999999999", UINT64_MAX, false, 0},
        {"", 10, false, 0},
        {"00", 10, false, 0},
        {"07", 10, false, 0},
        {"+7", 10, false, 0},
        {"-1", 10, false, 0},
        {" 7", 10, false, 0},
        {"7 ", 10, false, 0},
        {"5", 4, false, 0},
    };
    for (const auto &c : cases) {
        // The start value only fills `v`; it is compared after a successful parse alone, so
        // nothing is asked here of what a refusal leaves in it.
        uint64_t v = 12345;
        EXPECT_EQ(c.ok, ParseDecimal(c.text, c.max, v)) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

TEST(TextNumbers, HexIsLowerCaseTwoDigitsAByte)
{
    const std::array<uint8_t, 4> bytes = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ("009fa0ff", Hex(bytes));
    std::array<uint8_t, 4> back{};
    ASSERT_TRUE(ParseHex("009fa0ff", back));
    EXPECT_EQ(bytes, back);
    // Four bytes take exactly eight digits, so seven, nine and none are refused, as are capitals,
    // a "g" and a space.
    for (const char *bad : {"009FA0FF", "009fa0f", "009fa0fff", "009fa0fg", "009fa0 f", ""})
        EXPECT_FALSE(ParseHex(bad, back)) << '"' << bad << '"';
}

}  // namespace
