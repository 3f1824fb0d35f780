// A throw while the Windows tree flushes the staged files it keeps open
// closes every handle it took: the rollback must be able to remove them. A
// program of its own, for its operator new, which fails one allocation on
// purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Trees.h"
#include "patch_result.h"

namespace {

// The allocation of `g_failSize` bytes after `g_failAfter` others of that
// size fails once.
std::atomic<size_t> g_failSize{0};
std::atomic<int> g_failAfter{0};

void *New(size_t n)
{
    if (n != 0 && n == g_failSize && g_failAfter-- == 0) {
        g_failSize = 0;
        throw std::bad_alloc();
    }
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(size_t n) { return New(n); }
void *operator new[](size_t n) { return New(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

// The flush takes each staged file's handle over, then sizes its results:
// as many handles as results, each 4 bytes in a 32-bit process. That second
// allocation of their size fails, after every handle was taken.
TEST(FlushThrow, ClosesEveryStagedFileItTook)
{
    static_assert(sizeof(void *) == 4 && sizeof(unsigned long) == 4, "a handle and a result of the 32-bit engine");
    const std::string dir = MakeTempDir("flushthrow");
    constexpr size_t kFiles = 333;  // a size no other allocation of the flush has
    std::vector<std::string> paths;
    {
        std::unique_ptr<FileTree> tree;
        ASSERT_EQ(kPatchOk, OpenNativeTree(dir, tree));
        for (size_t i = 0; i < kFiles; ++i) {
            paths.push_back("f" + std::to_string(i) + ".vtnew~");
            std::unique_ptr<OutputFile> f;
            ASSERT_EQ(kPatchOk, tree->CreateNew(paths.back(), f));
            ASSERT_EQ(kPatchOk, f->Write("staged", 6));
            ASSERT_EQ(kPatchOk, f->Close());  // unflushed: the tree keeps it open, unshared
        }
        std::string failed;
        g_failAfter = 1;
        g_failSize = kFiles * 4;
        EXPECT_THROW(tree->FlushFiles(paths, failed), std::bad_alloc);
        EXPECT_EQ(0u, g_failSize.load()) << "the flush no longer allocates as this test expects";
        g_failSize = 0;
        for (const std::string &p : paths)
            ASSERT_EQ(kPatchOk, tree->Remove(p)) << p << ": still held by a handle the flush took";
    }
    RemoveTree(dir);
}
