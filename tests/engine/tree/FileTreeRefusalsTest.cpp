// Why a call was refused, in the engine's words: access denied is never "in
// use", a file held open is, and one being read stays as it is.
#include "FileTreeFixture.h"

namespace {

#ifdef _WIN32

TEST(ResultOfAWindowsError, DeniedIsNotInUse)
{
    EXPECT_EQ(kPatchAccessDenied, ResultFromWin32Error(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kPatchFileInUse, ResultFromWin32Error(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(kPatchFileInUse, ResultFromWin32Error(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(kPatchDiskFull, ResultFromWin32Error(ERROR_DISK_FULL));
    EXPECT_EQ(kPatchDiskFull, ResultFromWin32Error(ERROR_HANDLE_DISK_FULL));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromWin32Error(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromWin32Error(ERROR_FILE_EXISTS));
    EXPECT_EQ(kPatchOutOfMemory, ResultFromWin32Error(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(kPatchIoError, ResultFromWin32Error(ERROR_CRC));
    EXPECT_EQ(kPatchAccessDenied, ResultFromNtStatus(static_cast<long>(0xC0000121L)));  // STATUS_CANNOT_DELETE
}

// Held open without sharing by another program, as a running one holds its
// files.
class HeldFile : public TreeTest {
protected:
    void Hold(const std::string &path)
    {
        ASSERT_TRUE(m_holder.Start("hold_file", {NativePath(path), "60"}));
        ASSERT_EQ("held", m_holder.Line()) << "the file is open";
    }
    void Release() { m_holder.Kill(); }
    void TearDown() override
    {
        Release();
        TreeTest::TearDown();
    }

private:
    Helper m_holder;
};

TEST_F(HeldFile, IsInUse)
{
    Hold(layout.Tree("plain.txt"));
    FileInfo info;
    ASSERT_EQ(kPatchOk, tree->Stat("plain.txt", info)) << "looking is not using";
    EXPECT_EQ(EntryKind::File, info.kind);
    std::string content;
    EXPECT_EQ(kPatchFileInUse, tree->Remove("plain.txt"));
    EXPECT_EQ(kPatchFileInUse, tree->Rename("plain.txt", "moved.txt"));
    EXPECT_EQ(kPatchFileInUse, Read("plain.txt", content));
    Release();
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
    EXPECT_EQ(kPatchOk, tree->Rename("plain.txt", "moved.txt")) << "works once the file is free";
}

// While the tree reads a file, nobody may move, delete or change it.
TEST_F(TreeTest, AFileBeingReadStaysAsItIs)
{
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(kPatchOk, tree->OpenRead("plain.txt", in));
    std::wstring path = fs::u8path(layout.Tree("plain.txt")).make_preferred().wstring();
    std::wstring moved = path + L".moved";
    EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    in.reset();
    EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0)) << "free once closed";
}

// Under Wine a link to a file is removed by replacing it, which Wine refuses
// while its target is open: the system's refusal, not a program holding a
// file of the tree.

#else

TEST(ResultOfAnErrno, DeniedIsNotInUse)
{
    EXPECT_EQ(kPatchAccessDenied, ResultFromErrno(EACCES));
    EXPECT_EQ(kPatchAccessDenied, ResultFromErrno(EPERM));
    EXPECT_EQ(kPatchFileInUse, ResultFromErrno(ETXTBSY));
    EXPECT_EQ(kPatchFileInUse, ResultFromErrno(EBUSY));
    EXPECT_EQ(kPatchDiskFull, ResultFromErrno(ENOSPC));
    EXPECT_EQ(kPatchDiskFull, ResultFromErrno(EDQUOT));
    EXPECT_EQ(kPatchLinkInPath, ResultFromErrno(ELOOP));
    EXPECT_EQ(kPatchOutOfMemory, ResultFromErrno(ENOMEM));
    EXPECT_EQ(kPatchLeftoverInTheWay, ResultFromErrno(EEXIST));
    EXPECT_EQ(kPatchIoError, ResultFromErrno(EIO));
}

#endif

}  // namespace
