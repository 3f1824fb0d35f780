/*
 * Compares whole command lines from BuildEngineCommandLine, spaces included: the quoted step file,
 * the quoted directory, then the switches that the options record gives. Line wraps a call that
 * must succeed; the length test calls the builder directly because it also needs the refusal.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "EngineOptions.h"

namespace {

std::string Line(const char *dir, const char *step, const EngineOptionsRecord &o)
{
    char buffer[kEngineCommandSize];
    EXPECT_EQ(1, BuildEngineCommandLine(buffer, dir, step, o));
    return buffer;
}

EngineOptionsRecord AllSet()
{
    EngineOptionsRecord o = {};
    for (int *flag : {&o.bL, &o.bBackup, &o.bC, &o.bE, &o.bI, &o.bM, &o.bP, &o.bQ, &o.bA, &o.bS, &o.bNoT, &o.bU})
        *flag = 1;
    strcpy(o.szD, "C:\\LOG");
    return o;
}

}  // namespace

TEST(EngineCommandLine, FortyCharactersForK12levOnTarget)
{
    std::string line = Line("C:\\TARGET", "k12lev", DefaultEngineOptions());
    // Quoted step 12, quoted directory 11, a space after each, and three switches of 5 with their
    // closing space: 12 + 11 + 2 + 15 = 40.
    EXPECT_EQ("\"k12lev.rtp\" \"C:\\TARGET\" /nob /nop /nos ", line);
    EXPECT_EQ(40u, line.size());
}

TEST(EngineCommandLine, StartValuesMatchTheProcessRecord)
{
    EngineOptionsRecord start = DefaultEngineOptions();
    // Compares raw bytes, so it holds only while nothing earlier in the process has changed
    // EngineOptions.
    EXPECT_EQ(0, memcmp(&start, &EngineOptions, sizeof start));
}

struct SwitchCase {
    const char *name;
    EngineOptionsRecord options;
    const char *switches;
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class EngineSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EngineSwitches, StandInTableOrder)
{
    const SwitchCase &c = GetParam();
    EXPECT_EQ(std::string("\"s.rtp\" \"D\" ") + c.switches, Line("D", "s", c.options));
}

EngineOptionsRecord WithBackup()
{
    EngineOptionsRecord o = DefaultEngineOptions();
    o.bBackup = 7;  // any non-zero value counts as set
    return o;
}

// bC, bM, bP, bA and bS add a switch only when clear, bL, bE, bI, bQ, bNoT and bU only when set,
// and bBackup either way. The /d text comes last, with no space after it.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineSwitches,
    ::testing::Values(SwitchCase{"start", DefaultEngineOptions(), "/nob /nop /nos "},
                      SwitchCase{"backup", WithBackup(), "/b /nop /nos "},
                      SwitchCase{"all_set_with_d", AllSet(), "/l /b /e /i /q /not /u /dC:\\LOG"},
                      SwitchCase{"all_clear", EngineOptionsRecord{}, "/nob /noc /nom /nop /noa /nos "}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

TEST(EngineCommandLine, DirectoryIsCopiedAsItIs)
{
    EXPECT_EQ("\"k78b.rtp\" \"C:\\Program Files\\Brenvale\\Vantrell\" /nob /nop /nos ",
              Line("C:\\Program Files\\Brenvale\\Vantrell", "k78b", DefaultEngineOptions()));
    EXPECT_EQ("\"k78b.rtp\" \"\" /nob /nop /nos ", Line("", "k78b", DefaultEngineOptions()));
}

// The fixed texts take 25 characters with "/nob " and 23 with "/b ", so the
// step and the directory share 234 or 236 characters.
TEST(EngineCommandLine, LongestLineFitsAndOneMoreIsRefused)
{
    for (int backup : {0, 1}) {
        EngineOptionsRecord o = DefaultEngineOptions();
        o.bBackup = backup;
        size_t room = backup ? 236 : 234;
        std::string step = "k12lev";
        // The step takes 6 characters, which leaves 228 for the directory, or 230 with backup on.
        std::string dir(room - step.size(), 'x');
        char buffer[kEngineCommandSize];
        ASSERT_EQ(1, BuildEngineCommandLine(buffer, dir.c_str(), step.c_str(), o)) << backup;
        EXPECT_EQ(259u, strlen(buffer));

        dir += 'x';
        // Wipes the accepted line, so the empty string checked below must come from the refused
        // call.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(0, BuildEngineCommandLine(buffer, dir.c_str(), step.c_str(), o)) << backup;
        EXPECT_STREQ("", buffer) << "no cut line is left behind";
    }
}
