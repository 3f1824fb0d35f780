// The references of hand-made images, exactly; the same however the file is
// cut into ranges; and what a real image's references must all be.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CodeSweep.h"
#include "CodeTestSupport.h"
#include "FileImageBytes.h"
#include "HandImages.h"
#include "patch_result.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

class Hand : public testing::TestWithParam<HandImage> {};

TEST_P(Hand, HoldsExactlyItsReferences)
{
    const HandImage &h = GetParam();
    MemoryBytes bytes(h.image.bytes);
    std::unique_ptr<CodeImage> image = Open(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Kind(), h.kind);
    EXPECT_EQ(image->ImageBase(), h.base);
    EXPECT_EQ(WholeFile(*image, bytes), h.refs);
    ExpectSound(*image, bytes, h.refs, CodeSpansOf(bytes));
}

TEST_P(Hand, AnyRangesGiveTheWholeFilesReferences)
{
    const HandImage &h = GetParam();
    MemoryBytes bytes(h.image.bytes);
    std::unique_ptr<CodeImage> image = Open(bytes);
    ASSERT_TRUE(image);
    // One cut at every byte (of the hand-made images, every few of the
    // larger ones), then random cuts.
    const uint64_t step = bytes.Size() / 2000 + 1;
    for (uint64_t cut = 0; cut <= bytes.Size(); cut += step)
        ASSERT_EQ(InRanges(*image, bytes, {cut}), h.refs) << "cut at " << cut;
    // Every byte around each point where the sweep keeps its state.
    for (uint64_t point = h.image.sections[0]; point < bytes.Size(); point += kCheckpointBytes)
        for (uint64_t cut = point > 20 ? point - 20 : 0; cut < point + 20 && cut <= bytes.Size(); ++cut)
            ASSERT_EQ(InRanges(*image, bytes, {cut}), h.refs) << "cut at " << cut;
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint64_t> cuts(1 + random() % 12);
        for (uint64_t &c : cuts)
            c = random() % (bytes.Size() + 1);
        ASSERT_EQ(InRanges(*image, bytes, cuts), h.refs) << "trial " << trial;
    }
    // A range past the file's end, or empty, adds nothing.
    std::vector<CodeRef> none;
    EXPECT_EQ(image->RefsIn(bytes, bytes.Size(), bytes.Size() + 100, none), kPatchOk);
    EXPECT_EQ(image->RefsIn(bytes, 10, 10, none), kPatchOk);
    EXPECT_TRUE(none.empty());
}

INSTANTIATE_TEST_SUITE_P(Code, Hand, testing::ValuesIn(MakeHandImages()),
    [](const testing::TestParamInfo<HandImage> &i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Soup, Hand, testing::ValuesIn(MakeSoupImages()),
    [](const testing::TestParamInfo<HandImage> &i) { return i.param.name; });

class HandLayout : public testing::TestWithParam<HandImage> {};

TEST_P(HandLayout, SaysWhereItsBytesAreLoaded)
{
    const HandImage &h = GetParam();
    MemoryBytes bytes(h.image.bytes);
    std::unique_ptr<CodeImage> image = Open(bytes);
    ASSERT_TRUE(image);
    const bool pe = h.kind != ImageKind::Elf64;
    const uint64_t t = h.image.sections[0], d = h.image.sections[1];
    uint64_t address = 0;
    EXPECT_TRUE(image->AddressOf(t, address));
    EXPECT_EQ(address, pe ? 0x1000u : 0x1000u);
    EXPECT_TRUE(image->AddressOf(d + 3, address));
    EXPECT_EQ(address, pe ? 0x2003u : 0x3003u);
    // Past a section's virtual size (PE) or its size (ELF): not loaded.
    if (h.kind == ImageKind::Pe32) {
        EXPECT_TRUE(image->AddressOf(d + 27, address));
        EXPECT_FALSE(image->AddressOf(d + 28, address));
    }
    const uint64_t textSize = pe ? (h.kind == ImageKind::Pe32 ? 54 : 40) : 24;
    EXPECT_TRUE(image->AddressOf(t + textSize - 1, address));
    EXPECT_FALSE(image->AddressOf(t + textSize, address));
    // A PE file's headers are loaded at its start; an ELF file's sections
    // alone are.
    EXPECT_EQ(image->AddressOf(0x10, address), pe);
    if (pe) {
        EXPECT_EQ(address, 0x10u);
    }
    EXPECT_FALSE(image->AddressOf(bytes.Size(), address));
}

INSTANTIATE_TEST_SUITE_P(Code, HandLayout, testing::ValuesIn(MakeHandImages()),
    [](const testing::TestParamInfo<HandImage> &i) { return i.param.name; });

// A read that fails is the caller's result, from the open and from RefsIn.
class FailingBytes : public MemoryBytes {
public:
    using MemoryBytes::MemoryBytes;
    int Read(uint64_t offset, uint8_t *dst, size_t n) override
    {
        return failAfter-- == 0 ? kPatchIoError : MemoryBytes::Read(offset, dst, n);
    }
    int failAfter = -1;
};

TEST(CodeReads, AFailingReadIsTheResult)
{
    for (const HandImage &h : MakeHandImages()) {
        for (int after = 0;; ++after) {
            FailingBytes bytes(h.image.bytes);
            bytes.failAfter = after;
            std::unique_ptr<CodeImage> image;
            const int open = OpenCodeImage(bytes, image);
            if (open != kPatchOk) {
                EXPECT_EQ(open, kPatchIoError) << h.name;
                EXPECT_FALSE(image);
                continue;
            }
            ASSERT_TRUE(image) << h.name << " read " << after;
            std::vector<CodeRef> refs;
            const int r = image->RefsIn(bytes, 0, bytes.Size(), refs);
            if (bytes.failAfter >= 0) {
                EXPECT_EQ(r, kPatchOk);
                EXPECT_EQ(refs, h.refs);
                break;
            }
            EXPECT_EQ(r, kPatchIoError) << h.name << " read " << after;
        }
    }
}

std::string SelfPath()
{
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
#else
    return "/proc/self/exe";
#endif
}

// This test program itself: a PE32 image under Wine, an ELF one natively.
TEST(RealImage, ItsReferencesAreSoundAndTheSameInAnyRanges)
{
    FileImageBytes bytes(SelfPath());
    ASSERT_TRUE(bytes.Opened());
    std::unique_ptr<CodeImage> image = Open(bytes);
    ASSERT_TRUE(image);
#ifdef _WIN32
    EXPECT_EQ(image->Kind(), ImageKind::Pe32);
#else
    EXPECT_EQ(image->Kind(), ImageKind::Elf64);
#endif
    const std::vector<CodeRef> refs = WholeFile(*image, bytes);
    size_t absolute = 0;
    for (const CodeRef &r : refs)
        absolute += r.kind == RefKind::Absolute;
    EXPECT_GT(absolute, 1000u);
    EXPECT_GT(refs.size() - absolute, 10000u);
    ExpectSound(*image, bytes, refs, CodeSpansOf(bytes));
    std::mt19937 random(11);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<uint64_t> cuts(1 + random() % 40);
        for (uint64_t &c : cuts)
            c = random() % (bytes.Size() + 1);
        EXPECT_EQ(InRanges(*image, bytes, cuts), refs) << "trial " << trial;
    }
}

}  // namespace
