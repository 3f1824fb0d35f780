// A file that cannot be read to its end is a failure to read it: never a
// shorter file whose hash happens to be taken.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "BuiltPatches.h"
#include "FaultTree.h"
#include "FileHash.h"
#include "Steps.h"
#include "StreamDecode.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// A file whose reads fail from `failFrom` on, as on a failing disk.
class FailingInput : public InputFile {
public:
    FailingInput(std::unique_ptr<InputFile> real, uint64_t failFrom) : m_real(std::move(real)), m_failFrom(failFrom) {}
    uint64_t Size() const override { return m_real->Size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        return offset + size <= m_failFrom && m_real->ReadAt(offset, buffer, size);
    }

private:
    std::unique_ptr<InputFile> m_real;
    uint64_t m_failFrom;
};

// The installation, but one file's reads fail from a point on.
class FailingFileTree : public FaultTree {
public:
    FailingFileTree(FileTree &real, const std::string &root, const std::string &path, uint64_t failFrom)
        : FaultTree(real, root, -1), m_path(path), m_failFrom(failFrom)
    {
    }
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        if (int r = FaultTree::OpenRead(path, file))
            return r;
        if (path == m_path)
            file.reset(new FailingInput(std::move(file), m_failFrom));
        return kPatchOk;
    }

private:
    std::string m_path;
    uint64_t m_failFrom;
};

}  // namespace

// The hash reads in pieces: a failure in the first, in one between or in
// the last is that failure.
TEST(FileHash, AReadThatFailsIsAnErrorWhereverItFails)
{
    const std::string data(700u << 10, 'v');
    for (uint64_t failFrom : {uint64_t{0}, uint64_t{300u << 10}, uint64_t{data.size() - 1}}) {
        FailingInput file(std::unique_ptr<InputFile>(new StringInput(data)), failFrom);
        Digest digest{};
        EXPECT_EQ(kPatchIoError, HashWholeFile(file, digest)) << failFrom;
    }
    FailingInput whole(std::unique_ptr<InputFile>(new StringInput(data)), data.size());
    Digest digest{};
    ASSERT_EQ(kPatchOk, HashWholeFile(whole, digest));
    EXPECT_EQ(Hex(Sha256Of(data.data(), data.size())), Hex(digest));
}

// A step that cannot read an installed file through fails with 22 on that
// file, not with "does not apply", and changes nothing.
TEST(FileHash, AnInstalledFileThatCannotBeReadFailsTheStep)
{
    std::mt19937 rng(21);
    Tree from = {{"vido32.exe", ProgramLike(rng, 900000)}, {"lib/vessa32.dll", ProgramLike(rng, 300000)}};
    Tree to = from;
    to["vido32.exe"] = Edited(from["vido32.exe"], Edit::Modify, 10, rng);
    to["lib/vessa32.dll"] = Edited(from["lib/vessa32.dll"], Edit::Insert, 10, rng);
    const std::vector<uint8_t> patch = PatchBetween(from, to);
    for (const auto &[path, content] : from) {
        const std::string dir = MakeTempDir("hashread");
        WriteTree(dir, from);
        {
            std::unique_ptr<FileTree> real;
            ASSERT_EQ(kPatchOk, OpenNativeTree(dir, real));
            FailingFileTree tree(*real, dir, path, content.size() - 1000);
            StepFailure failure;
            EXPECT_EQ(kPatchIoError, ApplyBytes(tree, dir, patch, [](int, const void *) { return true; }, false, &failure))
                << path;
            EXPECT_EQ(path, failure.path);
        }
        EXPECT_EQ("", TreeDiff(from, ReadTree(dir))) << path;
        RemoveTree(dir);
    }
}
