// Code deltas on real images of this build (ELF natively, PE under Wine):
// a rebuild's move of code, made by inserting code and fixing every
// reference as a linker would, comes out exactly, and far smaller than the
// plain delta; each map out of its bounds is refused against a real image.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "BadCodePatches.h"
#include "Build.h"
#include "CodeDeltaBuild.h"
#include "CodeMap.h"
#include "Delta.h"
#include "PredictedOld.h"
#include "StepStreams.h"
#include "StreamDecode.h"
#include "Trees.h"
#include "patch_result.h"

#ifndef VANTRELL_CODE_IMAGES
#error "VANTRELL_CODE_IMAGES names real images of this build, separated by '|'"
#endif

namespace {

std::vector<std::string> ImagePaths()
{
    std::vector<std::string> out;
    std::string all = VANTRELL_CODE_IMAGES;
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('|', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at)
            out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string Load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Built between two trees written to temporary folders; without
// `codeDeltas`, of format 4.
std::vector<uint8_t> PatchBetween(const Tree &oldTree, const Tree &newTree, bool codeDeltas = true)
{
    const std::string o = MakeTempDir("old"), n = MakeTempDir("new");
    WriteTree(o, oldTree);
    WriteTree(n, newTree);
    std::vector<uint8_t> patch;
    BuildStats stats;
    std::string error;
    const bool ok = BuildPatchFromDirectories(o, n, patch, stats, error, [](size_t, size_t, const std::string &) {},
                                              WriteOptions(), codeDeltas);
    RemoveTree(o);
    RemoveTree(n);
    if (!ok)
        ADD_FAILURE() << error;
    return patch;
}

const uint8_t *U(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

class StringBytes : public ImageBytes {
public:
    explicit StringBytes(const std::string &s) : m_s(s) {}
    uint64_t Size() const override { return m_s.size(); }
    int Read(uint64_t offset, uint8_t *dst, size_t n) override
    {
        if (offset > m_s.size() || n > m_s.size() - offset)
            return kPatchIoError;
        memcpy(dst, m_s.data() + offset, n);
        return kPatchOk;
    }

private:
    const std::string &m_s;
};

struct Opened {
    StringBytes bytes;
    std::unique_ptr<CodeImage> image;
    std::vector<CodeRef> refs;
    explicit Opened(const std::string &s) : bytes(s)
    {
        if (OpenCodeImage(bytes, image) == kPatchOk && image)
            image->RefsIn(bytes, 0, s.size(), refs);
    }
};

// `old` rebuilt with `count` code bytes inserted after the instruction of
// one relative reference and as many taken out after another's further on,
// every reference written as the linker would: what lies between moved by
// `count`, the rest where it was. Empty when the image has too few.
std::string Rebuilt(const std::string &old, size_t count, uint64_t &movedFrom)
{
    Opened o(old);
    std::vector<const CodeRef *> relative;
    for (const CodeRef &r : o.refs)
        if (r.kind == RefKind::Relative)
            relative.push_back(&r);
    if (relative.size() < 1000)
        return std::string();
    // Instruction ends: after the body and its tail.
    const CodeRef &a = *relative[relative.size() / 4], &b = *relative[relative.size() / 2];
    const uint64_t insertAt = a.at + 4 + a.tail;
    uint64_t cutFrom = b.at + 4 + b.tail, cutTo = cutFrom;
    for (size_t i = relative.size() / 2 + 1; i < relative.size() && cutTo - cutFrom < count; ++i)
        cutTo = relative[i]->at + 4 + relative[i]->tail;
    count = static_cast<size_t>(cutTo - cutFrom);
    uint64_t insertAddress, cutAddress;
    if (!o.image->AddressOf(insertAt, insertAddress) || !o.image->AddressOf(cutFrom, cutAddress))
        return std::string();
    CodeMap truth;
    truth.kind = o.image->Kind();
    truth.newBase = o.image->ImageBase();
    truth.anchors = {{static_cast<uint32_t>(insertAddress), static_cast<int32_t>(count)},
                     {static_cast<uint32_t>(cutAddress), 0}};
    std::vector<uint8_t> predicted;
    if (PredictWhole(*o.image, o.bytes, truth, predicted) != kPatchOk)
        return std::string();
    std::string out(predicted.begin(), predicted.begin() + static_cast<long>(insertAt));
    out.append(count, '\x90');
    out.append(predicted.begin() + static_cast<long>(insertAt), predicted.begin() + static_cast<long>(cutFrom));
    out.append(predicted.begin() + static_cast<long>(cutTo), predicted.end());
    movedFrom = insertAt;
    return out;
}

size_t PatchSize(PatchEncoding encoding, const EntryParts &parts)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = encoding;
    e.path = "f";
    return WritePatch({e}, {parts}).size();
}

int DecodeOne(const std::string &old, PatchEncoding encoding, const EntryParts &parts, size_t newSize,
              std::string &out)
{
    PatchEntry e;
    e.op = kOpReplace;
    e.encoding = encoding;
    e.path = "f";
    e.oldSize = old.size();
    e.newSize = newSize;
    const std::vector<uint8_t> patch = WritePatch({e}, {parts});
    MemorySource src(patch.data(), patch.size());
    PatchIndex index;
    if (int r = ReadPatchIndex(src, index))
        return r;
    StepStreams streams(src, index, {&index.entries[0]}, nullptr);
    StringInput in(old);
    out.clear();
    return DecodeEntry(
        streams, index.entries[0], &in,
        [&](const uint8_t *d, size_t n) {
            out.append(reinterpret_cast<const char *>(d), n);
            return 0;
        },
        [&out](uint64_t offset, uint8_t *data, size_t size) { return ReadBackFrom(out, offset, data, size); },
        [] { return true; });
}

}  // namespace

TEST(CodeDelta, RealImagesOfThisBuildOpen)
{
    for (const std::string &path : ImagePaths()) {
        const std::string data = Load(path);
        Opened o(data);
        ASSERT_TRUE(o.image != nullptr) << path;
        EXPECT_GT(o.refs.size(), 1000u) << path;
    }
}

// Code inserted near the start: everything after it moved, every reference
// across the move changed. The code delta predicts them all.
TEST(CodeDelta, MovedCodeComesOutExactlyAndCostsLittle)
{
    for (const std::string &path : ImagePaths()) {
        const std::string old = Load(path);
        uint64_t at = 0;
        const std::string neu = Rebuilt(old, 40, at);
        ASSERT_FALSE(neu.empty()) << path;
        ASSERT_EQ(old.size(), neu.size());
        EntryParts code;
        CodeDeltaStats stats;
        ASSERT_TRUE(BuildCodeDelta(U(old), old.size(), U(neu), neu.size(), code, &stats)) << path;
        std::string out;
        ASSERT_EQ(kPatchOk, DecodeOne(old, kEncCode, code, neu.size(), out)) << path;
        ASSERT_TRUE(out == neu) << path;
        const EntryParts plain = BuildDelta(U(old), old.size(), U(neu), neu.size());
        const size_t codeSize = PatchSize(kEncCode, code), plainSize = PatchSize(kEncDelta, plain);
        // The plain delta pays for every reference across the move.
        EXPECT_LT(codeSize * 4, plainSize) << path << ": " << codeSize << " against " << plainSize << ", "
                                           << stats.anchors << " anchors";
        EXPECT_LT(codeSize, 3000u) << path;
    }
}

// Two different programs of this build: the code delta of one from the
// other is still exact (whatever its map says).
TEST(CodeDelta, UnrelatedImagesComeOutExactly)
{
    const std::vector<std::string> paths = ImagePaths();
    ASSERT_GE(paths.size(), 2u);
    const std::string old = Load(paths[0]), neu = Load(paths[1]);
    EntryParts code;
    ASSERT_TRUE(BuildCodeDelta(U(old), old.size(), U(neu), neu.size(), code));
    std::string out;
    ASSERT_EQ(kPatchOk, DecodeOne(old, kEncCode, code, neu.size(), out));
    EXPECT_TRUE(out == neu);
}

// Through patchtool's builder: an image's entry is a code delta, in a
// patch of format 5 smaller than the one of format 4 built without code
// deltas, and both apply.
TEST(CodeDelta, TheBuilderKeepsTheSmallerAndBothApply)
{
    const std::string path = ImagePaths()[0];
    const std::string old = Load(path);
    uint64_t at = 0;
    const std::string neu = Rebuilt(old, 40, at);
    ASSERT_FALSE(neu.empty());
    const Tree oldTree{{"bin/prog", old}, {"readme.txt", "old text"}}, newTree{{"bin/prog", neu}, {"readme.txt", "new text"}};
    const std::vector<uint8_t> five = PatchBetween(oldTree, newTree), four = PatchBetween(oldTree, newTree, false);
    for (const auto *p : {&five, &four}) {
        MemorySource src(p->data(), p->size());
        PatchIndex index;
        ASSERT_EQ(kPatchOk, ReadPatchIndex(src, index));
        const bool code = p == &five;
        EXPECT_EQ(code ? kPatchVersion : kPatchVersionPlain, index.version);
        for (const PatchEntry &e : index.entries)
            EXPECT_EQ(e.path == "bin/prog" && code ? kEncCode : e.path == "bin/prog" ? kEncDelta : e.encoding,
                      e.encoding)
                << e.path;
        Tree out;
        ASSERT_EQ(kPatchOk, DecodePatch(*p, oldTree, StepDecode(), out));
        EXPECT_EQ("", TreeDiff(newTree, out));
    }
    EXPECT_LT(five.size() * 4, four.size());
    // A file that is no image is never a code delta.
    const Tree plainOld{{"data.bin", std::string(5000, 'a') + "x"}}, plainNew{{"data.bin", std::string(5000, 'a') + "y"}};
    const std::vector<uint8_t> p = PatchBetween(plainOld, plainNew);
    MemorySource src(p.data(), p.size());
    PatchIndex index;
    ASSERT_EQ(kPatchOk, ReadPatchIndex(src, index));
    EXPECT_EQ(kPatchVersionPlain, index.version);
}

// A code delta where the format has none: in a patch of version 4.
TEST(CodeDelta, IsRefusedInAPatchOfVersion4)
{
    for (const BadPatch &b : MakeBadPatches())
        if (b.name == "code-delta-in-version-4") {
            MemorySource src(b.bytes.data(), b.bytes.size());
            PatchIndex index;
            EXPECT_EQ(kPatchCorrupt, ReadPatchIndex(src, index));
            // The same patch as version 5 is read.
            std::vector<uint8_t> five(b.bytes);
            five[8] = static_cast<uint8_t>(kPatchVersion);
            const Digest d = Sha256Of(five.data(), five.size() - kTrailerSize);
            memcpy(five.data() + five.size() - kTrailerSize, d.data(), d.size());
            MemorySource src5(five.data(), five.size());
            EXPECT_EQ(kPatchOk, ReadPatchIndex(src5, index));
            return;
        }
    FAIL() << "no such bad patch";
}

// Each map out of its bounds, against a real image as the old file: its own
// result, and nothing written. The same map within them copies the file.
TEST(CodeDelta, EachMapOutOfItsBoundsIsRefusedAgainstARealImage)
{
    const std::string old = Load(ImagePaths()[0]);
    Opened o(old);
    ASSERT_TRUE(o.image != nullptr);
    for (const BadCodeMap &m : MakeBadCodeMaps(o.image->Kind(), old.size())) {
        std::string out;
        EXPECT_EQ(m.result, DecodeOne(old, kEncCode, CodeDeltaCopyingAll(m.map, old.size()), old.size(), out))
            << m.name;
        EXPECT_TRUE(out.empty()) << m.name;
    }
    CodeMap none;
    none.kind = o.image->Kind();
    none.newBase = o.image->ImageBase();
    std::vector<uint8_t> map;
    PutCodeMap(map, none);
    std::string out;
    EXPECT_EQ(kPatchOk, DecodeOne(old, kEncCode, CodeDeltaCopyingAll(map, old.size()), old.size(), out));
    EXPECT_TRUE(out == old);
    // An old file that is no image: the code delta cannot be read.
    const std::string notImage(old.size(), '\0');
    EXPECT_EQ(kPatchBadDelta, DecodeOne(notImage, kEncCode, CodeDeltaCopyingAll(map, old.size()), old.size(), out));
}
