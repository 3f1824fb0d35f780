// Deltas from another old file than the entry's own: a renamed file, one
// moved to another folder, one made from a file the step keeps (a source).
#include <gtest/gtest.h>

#include <random>

#include "Apply.h"
#include "BuiltPatches.h"
#include "PatchFormat.h"
#include "Steps.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

bool Always(int, const void *) { return true; }

PatchIndex IndexOf(const std::vector<uint8_t> &patch)
{
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    EXPECT_EQ(kPatchOk, ReadPatchIndex(src, index));
    return index;
}

const PatchEntry *Find(const PatchIndex &index, const std::string &path)
{
    for (const PatchEntry &e : index.entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

struct OtherBase {
    const char *name;
    Tree from, to;
    std::string entry;  // the entry whose delta reads another old file
    PatchOp op;         // its op
    std::string base;   // that file
    PatchOp baseOp;     // the op of the base's entry
};

std::vector<OtherBase> Cases()
{
    std::mt19937 rng(5);
    const std::string so = ProgramLike(rng, 200000), dat = ProgramLike(rng, 150000), lib = ProgramLike(rng, 90000);
    const std::string keep = ProgramLike(rng, 120000), other = ProgramLike(rng, 60000);
    const std::string soName = "lib/m.cpython-311-x86_64-linux-gnu.so";
    return {
        {"renamed with other digits: the base is a delete",
         {{soName, so}, {"readme.txt", "r1"}},
         {{"lib/m.cpython-312-x86_64-linux-gnu.so", Edited(so, Edit::Modify, 6, rng)}, {"readme.txt", "r1"}},
         "lib/m.cpython-312-x86_64-linux-gnu.so", kOpAdd, soName, kOpDelete},
        {"moved to another folder under another name",
         {{"data/old/levels.dat", dat}, {"k", "k"}},
         {{"maps/stage.map", Edited(dat, Edit::Insert, 8, rng)}, {"k", "k"}},
         "maps/stage.map", kOpAdd, "data/old/levels.dat", kOpDelete},
        {"the same name in another folder, the old one replaced too",
         {{"a/vessa.dll", lib}, {"b/x", "x"}},
         {{"a/vessa.dll", Edited(lib, Edit::Delete, 40, rng) + other}, {"c/vessa.dll", Edited(lib, Edit::Modify, 4, rng)},
          {"b/x", "x"}},
         "c/vessa.dll", kOpAdd, "a/vessa.dll", kOpReplace},
        {"a copy of a file the step keeps: the base is a source",
         {{"data/levels.dat", keep}},
         {{"data/levels.dat", keep}, {"data/levels-2.dat", Edited(keep, Edit::Move, 5, rng)}},
         "data/levels-2.dat", kOpAdd, "data/levels.dat", kOpSource},
        {"a replace that takes another old file, its own being unrelated",
         {{"x.bin", other}, {"y.bin", keep}},
         {{"x.bin", Edited(keep, Edit::Modify, 3, rng)}, {"y.bin", keep}},
         "x.bin", kOpReplace, "y.bin", kOpSource},
    };
}

}  // namespace

TEST(OtherBase, EachIsChosenAndAppliesToTheNewTree)
{
    for (const OtherBase &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> patch = PatchBetween(c.from, c.to);
        const PatchIndex index = IndexOf(patch);
        const PatchEntry *e = Find(index, c.entry);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.op, e->op);
        ASSERT_EQ(kEncDelta, e->encoding);
        const PatchEntry &base = index.entries[e->base];
        EXPECT_EQ(c.base, base.path);
        EXPECT_EQ(c.baseOp, base.op);
        EXPECT_EQ(base.oldSize, e->baseSize);

        const std::string dir = MakeTempDir("other");
        WriteTree(dir, c.from);
        EXPECT_EQ(kPatchOk, ApplyBytes(dir, patch, Always, true));
        Tree withBackup = c.to;
        for (const auto &[rel, content] : c.from)
            if (!c.to.count(rel) || c.to.at(rel) != content)
                withBackup["backup/" + rel] = content;
        EXPECT_EQ("", TreeDiff(withBackup, ReadTree(dir)));
        // Again: every file is new, whatever became of the bases.
        EXPECT_EQ(kPatchOk, ApplyBytes(dir, patch, Always, false));
        EXPECT_EQ("", TreeDiff(withBackup, ReadTree(dir)));
        RemoveTree(dir);
    }
}

// A base that is missing or not its old version leaves the step undone,
// nothing written, and the base named; once the file that reads it is new,
// the base is not needed.
TEST(OtherBase, ABaseNotInItsOldVersionDoesNotApply)
{
    for (const OtherBase &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> patch = PatchBetween(c.from, c.to);
        for (bool missing : {false, true}) {
            Tree before = c.from;
            if (missing)
                before.erase(c.base);
            else
                before[c.base] += "changed";
            const std::string dir = MakeTempDir("other");
            WriteTree(dir, before);
            StepFailure failure;
            EXPECT_EQ(kPatchDoesNotApply, ApplyBytes(dir, patch, Always, true, &failure)) << missing;
            EXPECT_EQ(c.base, failure.path);
            EXPECT_EQ("", TreeDiff(before, ReadTree(dir)));
            RemoveTree(dir);
        }
        // The reading file new already, a changed source is no matter.
        if (c.baseOp == kOpSource) {
            Tree before = c.to;
            before[c.base] += "changed";
            const std::string dir = MakeTempDir("other");
            WriteTree(dir, before);
            EXPECT_EQ(kPatchOk, ApplyBytes(dir, patch, Always, false));
            EXPECT_EQ("", TreeDiff(before, ReadTree(dir)));
            RemoveTree(dir);
        }
    }
}
