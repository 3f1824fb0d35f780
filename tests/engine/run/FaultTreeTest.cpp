// The power cut of the engine tests must stay a cut, now that a step catches
// every exception and rolls back: once the power is gone, nothing the engine
// does afterwards reaches the disk until the power is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "BuiltPatches.h"
#include "FaultTree.h"
#include "Steps.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

bool Always(int, const void *) { return true; }

namespace fs = std::filesystem;

// Stands for the content of a file that the step holds open without sharing
// (Windows): it cannot be read at the cut.
const char kHeld[] = "\x01held";

// A journal without its folder (each cut is made in a new one), its random
// id and its seal: two steps that do the same write the same journal but
// for those.
std::string WithoutItsMoment(const std::string &journal)
{
    std::istringstream lines(journal);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.compare(0, 3, "id ") != 0 && line.compare(0, 4, "end ") != 0 && line.compare(0, 7, "folder ") != 0)
            kept += line + "\n";
    return kept;
}

// Every file under `dir` with its content, as far as it can be read; the
// engine's journals without what makes each one of a kind.
Tree Disk(const std::string &dir)
{
    Tree t;
    for (const auto &e : fs::recursive_directory_iterator(fs::u8path(dir))) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream content;
        if (in.is_open())
            content << in.rdbuf();
        const std::string rel = fs::relative(e.path(), fs::u8path(dir)).generic_u8string();
        t[rel] = !in.is_open() ? kHeld : rel.compare(0, 9, ".vtpatch.") == 0 ? WithoutItsMoment(content.str())
                                                                           : content.str();
    }
    return t;
}

// What changed since the cut: "" when nothing did.
std::string Changes(const Tree &atTheCut, Tree after)
{
    for (const auto &[rel, content] : atTheCut)
        if (content == kHeld && after.count(rel))
            after[rel] = kHeld;
    return TreeDiff(atTheCut, after);
}

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(2);
        from = {{"a.exe", ProgramLike(rng, 30000)}, {"lib/b.dll", ProgramLike(rng, 20000)}, {"old.txt", "old"}};
        to = from;
        to["a.exe"] = Edited(from["a.exe"], Edit::Insert, 4, rng);
        to.erase("old.txt");
        to["new/c.dat"] = "new";
        patch = PatchBetween(from, to);
        dir = MakeTempDir("cut");
    }
    void TearDown() override { RemoveTree(dir); }

    // A fresh copy of the old tree, a step on it through `faulty`, and what
    // the disk holds once the step has given up.
    Tree AfterTheCut(long cutAt, const std::function<int(long, const char *, const std::string &)> &before)
    {
        RemoveTree(dir);
        dir = MakeTempDir("cut");
        WriteTree(dir, from);
        std::unique_ptr<FileTree> real;
        EXPECT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree faulty(*real, dir, cutAt);
        faulty.before = before;
        EXPECT_NE(kPatchOk, ApplyBytes(faulty, dir, patch, Always, true));
        FileInfo info;
        EXPECT_THROW(faulty.Stat("a.exe", info), PowerCut) << "still off";
        EXPECT_THROW(faulty.Lock(), PowerCut) << "still off";
        Tree disk = Disk(dir);
        faulty.Drop();
        EXPECT_EQ(kPatchOk, faulty.Stat("a.exe", info)) << "on again";
        return disk;
    }

    Tree from, to;
    std::vector<uint8_t> patch;
    std::string dir;
};

}  // namespace

// At every changing operation of a step, cut by the tree itself and by the
// test's own hook: the disk stays as the cut found it.
TEST_F(PowerCutTest, NothingReachesTheDiskAfterIt)
{
    long operations;
    {
        WriteTree(dir, from);
        std::unique_ptr<FileTree> real;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
        FaultTree counting(*real, dir, -1);
        ASSERT_EQ(kPatchOk, ApplyBytes(counting, dir, patch, Always, true));
        operations = counting.Operations();
    }
    ASSERT_GT(operations, 10);
    for (long cut = 0; cut < operations; ++cut) {
        Tree atTheCut;
        Tree byHook = AfterTheCut(-1, [&](long n, const char *, const std::string &) {
            if (n == cut) {
                atTheCut = Disk(dir);
                throw PowerCut();
            }
            return 0;
        });
        EXPECT_EQ("", Changes(atTheCut, byHook)) << "cut by the test at " << cut;
        Tree byTree = AfterTheCut(cut, nullptr);
        EXPECT_EQ("", Changes(atTheCut, byTree)) << "cut by the tree at " << cut;
    }
}
