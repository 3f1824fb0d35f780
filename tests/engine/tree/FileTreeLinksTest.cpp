// A folder swapped for a link after the tree checked it, by this program or
// (under Wine) by a Linux one, and a link whose target another program has
// open.
#include "FileTreeFixture.h"

namespace {

// --- a folder swapped for a link after the tree checked it ----------------------------

class SwappedFolder : public ChangeInFolder, public ::testing::WithParamInterface<Op> {
protected:
    // Moves tree/dir away and puts a link to outside/dir at its name, from
    // outside the tree. False when the system refused to move it.
    bool Swap()
    {
#ifdef _WIN32
        // The tree holds the folder: neither this process nor another one
        // may move it.
        std::wstring from = fs::u8path(layout.Tree("dir")).make_preferred().wstring();
        std::wstring to = fs::u8path(layout.Tree("dir.moved")).make_preferred().wstring();
        if (MoveFileExW(from.c_str(), to.c_str(), 0))
            return true;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        std::wstring command = L"cmd.exe /c move \"" + from + L"\" \"" + to + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        EXPECT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // No link can be made from here: if it moved, nothing is at its name.
        return Present(layout.Tree("dir.moved"));
#else
        EXPECT_EQ(0, rename(layout.Tree("dir").c_str(), layout.Tree("dir.moved").c_str()));
        EXPECT_EQ(0, symlink("../outside/dir", layout.Tree("dir").c_str()));
        return true;
#endif
    }
};

TEST_P(SwappedFolder, NothingOutsideChanges)
{
    CheckFolder();
    bool swapped = Swap();
    EXPECT_EQ(!UnderWine(), swapped) << "Wine refuses to move a held folder";
    // What was checked is what is written: the folder, wherever it is now.
    EXPECT_EQ(kPatchOk, Act(GetParam()));
    EXPECT_TRUE(Shows(GetParam(), swapped ? "dir.moved" : "dir"));
}

INSTANTIATE_TEST_SUITE_P(Ops, SwappedFolder,
                         ::testing::Values(Op::Create, Op::Rename, Op::MoveIn, Op::Remove, Op::MakeDir,
                                           Op::SetReadOnly),
                         OpName);

#ifdef _WIN32

// Wine cannot keep a Linux program from moving a folder it holds, and acts
// by name where Windows acts by handle. Such a program moves tree/dir away
// after the tree checked it and puts a link to outside/dir at its name:
// nothing outside may change, and what cannot be done safely is refused.
struct MovedCase {
    Op op;
    int result;
};

class FolderMovedByLinux : public ChangeInFolder, public ::testing::WithParamInterface<MovedCase> {
protected:
    // Wine gives no handle on a Linux process to wait for: it waits until
    // the link shows (Wine flags a link to a folder by its name).
    bool Swap()
    {
        std::string tree = layout.Tree();
        if (tree.compare(0, 2, "Z:") != 0)
            return false;
        std::wstring unixTree = fs::u8path(tree.substr(2)).generic_wstring();
        std::wstring command = L"Z:\\bin\\sh -c \"cd '" + unixTree +
                               L"' && mv dir dir.moved && ln -s ../outside/dir dir\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        std::wstring dir = fs::u8path(layout.Tree("dir")).make_preferred().wstring();
        for (int i = 0; i < 3000; ++i) {
            DWORD a = GetFileAttributesW(dir.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
                return true;
            Sleep(10);
        }
        return false;
    }
};

TEST_P(FolderMovedByLinux, NothingOutsideChanges)
{
    if (!UnderWine())
        GTEST_SKIP() << "Windows keeps a held folder in place";
    CheckFolder();
    ASSERT_TRUE(Swap()) << "the Linux program did not move the folder";
    const MovedCase &c = GetParam();
    EXPECT_EQ(c.result, Act(c.op));
    if (c.result == kPatchOk) {
        EXPECT_TRUE(Shows(c.op, "dir.moved"));
    }
}

// Entries opened by the folder's handle are found in the moved folder, but
// Wine names them by the folder's old name, which now leads outside: they
// read as seen through a link. New entries are made through the handle; a
// file renamed into the folder would go by its name, and is refused.
INSTANTIATE_TEST_SUITE_P(Ops, FolderMovedByLinux,
                         ::testing::Values(MovedCase{Op::Create, kPatchOk}, MovedCase{Op::Rename, kPatchLinkInPath},
                                           MovedCase{Op::MoveIn, kPatchLinkInPath},
                                           MovedCase{Op::Remove, kPatchLinkInPath},
                                           MovedCase{Op::MakeDir, kPatchOk},
                                           MovedCase{Op::SetReadOnly, kPatchLinkInPath}),
                         [](const ::testing::TestParamInfo<MovedCase> &info) {
                             return OpName(::testing::TestParamInfo<Op>(info.param.op, info.index));
                         });


TEST_F(TreeTest, ALinkWhoseTargetIsOpenIsDenied)
{
    if (!UnderWine())
        GTEST_SKIP() << "Windows removes the link itself";
    HANDLE h = CreateFileW(fs::u8path(layout.Outside("secret.txt")).make_preferred().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(kPatchAccessDenied, tree->Remove("filelink"));
    CloseHandle(h);
    EXPECT_TRUE(Present(layout.Tree("filelink")));
    EXPECT_EQ(kPatchOk, tree->Remove("filelink"));
    EXPECT_FALSE(Present(layout.Tree("filelink")));
}

#endif

}  // namespace
