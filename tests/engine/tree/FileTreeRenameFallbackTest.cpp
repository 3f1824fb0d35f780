// Where renameat2 is missing or refused (older kernels, some sandboxes), a
// rename is a link and an unlink, still never over anything.
#include "FileTreeFixture.h"

namespace {

#ifndef _WIN32

class WithoutRenameat2 : public TreeTest, public ::testing::WithParamInterface<int> {
protected:
    // A seccomp filter can't be taken off again and stays with the process, so this is called only
    // in a forked child. Returns false if either prctl fails.
    static bool RefuseRenameat2(int error)
    {
        // Loads the system call number. On a match the jump skips nothing and reaches the errno
        // return; otherwise it skips one instruction and lands on the allow.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // Without privileges the kernel takes a filter only after no_new_privs is set, hence this
        // order.
        return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }
};

TEST_P(WithoutRenameat2, RenamesByLinkAndUnlink)
{
    ASSERT_EQ(kPatchOk, Write("new.txt", "new\n"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status: 0 when all four renames behave, up to 4 for wrong
    // results, 100 if the filter did not go in. It leaves by _exit, so it never returns into the
    // test runner.
    if (child == 0) {
        int failures = 0;
        if (!RefuseRenameat2(GetParam()))
            _exit(100);
        failures += tree->Rename("new.txt", "renamed.txt") != kPatchOk;
        failures += tree->Rename("renamed.txt", "plain.txt") != kPatchLeftoverInTheWay;
        failures += tree->Rename("renamed.txt", "dangling") != kPatchLeftoverInTheWay;
        failures += tree->Rename("filelink", "dir/link") != kPatchOk;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(Present(layout.Tree("new.txt")));
    EXPECT_EQ("new\n", ReadAll(layout.Tree("renamed.txt")));
    EXPECT_EQ("plain\n", ReadAll(layout.Tree("plain.txt")));
    struct stat st;
    // lstat looks at the moved name itself; stat would follow the link and hide that it still is
    // one.
    ASSERT_EQ(0, lstat(layout.Tree("dir/link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(Present(layout.Tree("filelink")));
}

INSTANTIATE_TEST_SUITE_P(Errors, WithoutRenameat2, ::testing::Values(ENOSYS, EINVAL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == ENOSYS ? "ENOSYS" : "EINVAL");
                         });

#endif

}  // namespace
