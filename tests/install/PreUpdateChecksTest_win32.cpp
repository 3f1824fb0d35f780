// The checks on real directories, drives and windows of the Windows platform.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "MessageBoxRecorder.h"
#include "PreUpdateChecks.h"

namespace fs = std::filesystem;

namespace {

const SeenBox kNotInstalled = {
    "Vantrell Patch", "Error:  Vantrell does not appear to be installed in this directory.  Please select another."};
const SeenBox kNoSpace = {
    "Vantrell Patch", "Error:  Not enough disk space for backup.  Please unselect the option or free some disk space."};
const SeenBox kRunning = {
    "Vantrell Patch", "Error:  Vantrell is currently running.  Please close Vantrell before continuing with the patch."};

// Works on a copy, since make_preferred changes the path in place, turning its slashes into
// backslashes.
std::string WindowsPath(const fs::path &p) { return fs::path(p).make_preferred().string(); }

// Gives each test a directory with the program file, an empty one, and one where a directory bears
// the program's name. The process id in the base name keeps test processes that run at the same
// time apart.
class PreUpdateChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("vt-checks-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(base / "Vantrell");
        std::ofstream(base / "Vantrell" / "vido32.exe") << "MZ";
        fs::create_directories(base / "Empty");
        fs::create_directories(base / "DirNamedLikeTheProgram" / "vido32.exe");
    }
    void TearDown() override
    {
        // With an error code, remove_all does not throw over a leftover it cannot delete.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // The recorder lives for this one call and takes its answers from the caller. The boxes seen
    // replace what the vector held, so one vector can serve several calls. The check changes dir
    // itself, hence the reference.
    int Check(CString &dir, int backup, std::vector<SeenBox> &boxes, std::vector<int> answers = {})
    {
        MessageBoxRecorder recorder(answers);
        int r = CheckInstallationOf(dir, backup, 9);
        boxes = recorder.Boxes();
        return r;
    }
    fs::path base;
};

}  // namespace

TEST_F(PreUpdateChecks, TheProgramFileMustBeThereAndBeAFile)
{
    // The "C:" row relies on there being no vido32.exe in the root of drive C.
    const struct {
        std::string dir;
        int result;
        std::string after;
    } cases[] = {
        {WindowsPath(base / "Vantrell"), 1, WindowsPath(base / "Vantrell") + "\\"},
        {WindowsPath(base / "Vantrell") + "\\", 1, WindowsPath(base / "Vantrell") + "\\"},
        {WindowsPath(base / "Empty") + "\\", 0, WindowsPath(base / "Empty") + "\\"},
        {WindowsPath(base / "DirNamedLikeTheProgram"), 0, WindowsPath(base / "DirNamedLikeTheProgram") + "\\"},
        {"", 0, "\\"},
        {"C:", 0, "C:\\"},
    };
    for (const auto &c : cases) {
        CString dir = c.dir.c_str();
        std::vector<SeenBox> boxes;
        EXPECT_EQ(c.result, Check(dir, 0, boxes)) << c.dir;
        EXPECT_STREQ(c.after.c_str(), dir) << "the backslash is appended once";
        if (c.result)
            EXPECT_TRUE(boxes.empty()) << c.dir;
        else
            EXPECT_EQ(std::vector<SeenBox>{kNotInstalled}, boxes) << c.dir;
    }
}

TEST_F(PreUpdateChecks, ARelativeDirectoryIsLookedForInTheCurrentDirectory)
{
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(base.c_str());
    CString dir = "Vantrell";
    std::vector<SeenBox> clear, ticked;
    EXPECT_EQ(1, Check(dir, 0, clear)) << "backup clear: no drive query";
    EXPECT_TRUE(clear.empty());
    // Set again because the call before has appended a backslash to it.
    dir = "Vantrell";
    EXPECT_EQ(0, Check(dir, 1, ticked)) << "root text \"Van\" names no drive";
    EXPECT_EQ(std::vector<SeenBox>{kNoSpace}, ticked);
    // Must come before TearDown, as Windows does not delete a directory that is a process's
    // current one. The checks above are EXPECT, not ASSERT, so a failed one still lets this line
    // run.
    SetCurrentDirectoryW(saved);
}

TEST_F(PreUpdateChecks, FreeSpaceBoundaryOnSmallDrives)
{
    // Drives set up by the test script as root: tmpfs file systems with a
    // program file and exactly 9 MiB, or 4 KiB less, free.
    const char *enough = std::getenv("VANTRELL_DRIVE_9MIB_FREE");
    const char *short_ = std::getenv("VANTRELL_DRIVE_9MIB_LESS_4K_FREE");
    if (enough == nullptr || short_ == nullptr)
        GTEST_SKIP() << "needs the small drives that ./test mounts as root";
    CString dir = (std::string(enough) + "\\").c_str();
    EXPECT_EQ(9, GetFreeDiskMB(dir));
    std::vector<SeenBox> boxes;
    EXPECT_EQ(1, Check(dir, 1, boxes));
    EXPECT_TRUE(boxes.empty());

    dir = (std::string(short_) + "\\").c_str();
    // Megabytes are cut down to whole ones: 9 MiB less 4 KiB is 9,433,088 bytes, or 8.99 MiB,
    // which gives 8 and fails where 9 passes.
    EXPECT_EQ(8, GetFreeDiskMB(dir));
    EXPECT_EQ(0, Check(dir, 1, boxes));
    EXPECT_EQ(std::vector<SeenBox>{kNoSpace}, boxes);
    dir = (std::string(short_) + "\\").c_str();
    EXPECT_EQ(1, Check(dir, 0, boxes)) << "backup clear: no free-space check";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PreUpdateChecks, ADriveThatCannotBeQueriedCountsAsFull)
{
    // Failure is -1 and not 0, so a drive with less than one megabyte free can still be told from
    // one that gave no answer.
    EXPECT_EQ(-1, GetFreeDiskMB("Q!\\nowhere\\"));
    EXPECT_EQ(-1, GetFreeDiskMB("\\\\server\\share\\Vantrell\\"));
    EXPECT_GE(GetFreeDiskMB("C:\\Program Files\\"), 0);
}

namespace {

// A running Vantrell: the helper program's window of class "VessaFrame".
class RunningVantrell {
public:
    RunningVantrell()
    {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The helper must lie in the same folder as the test program.
        std::wstring helper = (fs::path(exe).parent_path() / L"VessaFrame.exe").wstring();
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        EXPECT_TRUE(CreateProcessW(helper.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi));
        // CreateProcessW returns before the helper has made its window, so this polls for it, 200
        // times 25 ms or about 5 seconds at most. Running out of time is not reported here.
        for (int i = 0; i < 200 && FindWindowA("VessaFrame", nullptr) == nullptr; ++i)
            Sleep(25);
    }
    ~RunningVantrell()
    {
        // Close may have run already. Then no window is found, and the wait on the ended process
        // returns at once. The handles are closed last because the wait needs hProcess.
        Close();
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
    void Close()
    {
        if (HWND w = FindWindowA("VessaFrame", nullptr))
            PostMessageA(w, WM_CLOSE, 0, 0);
        // PostMessageA does not wait for the window to go, so the wait for the process does, for
        // up to 5 seconds. Without it a caller could still find the window after Close.
        WaitForSingleObject(m_pi.hProcess, 5000);
    }

private:
    PROCESS_INFORMATION m_pi = {};
};

}  // namespace

TEST_F(PreUpdateChecks, VantrellRunningAsksUntilItIsClosedOrTheUserGivesUp)
{
    RunningVantrell vantrell;
    ASSERT_NE(nullptr, FindWindowA("VessaFrame", nullptr));
    // These answers come first, while the window is open. Each must end the check after a single
    // box.
    for (int answer : {IDCANCEL, int(kAnswerEscape), int(kAnswerCloseBox)}) {
        CString dir = WindowsPath(base / "Vantrell").c_str();
        std::vector<SeenBox> boxes;
        EXPECT_EQ(0, Check(dir, 0, boxes, {answer})) << answer;
        EXPECT_EQ(std::vector<SeenBox>{kRunning}, boxes) << answer;
    }
    // OK with the window still open asks again; OK after it is gone passes.
    CString dir = WindowsPath(base / "Vantrell").c_str();
    // The index counts boxes from 0, so the window closes during the second one. The first OK
    // still finds it open and brings the second box; closing at index 0 would leave just one.
    MessageBoxRecorder recorder({IDOK, IDOK}, [&](size_t index) {
        if (index == 1)
            vantrell.Close();
    });
    EXPECT_EQ(1, CheckInstallationOf(dir, 0, 9));
    EXPECT_EQ((std::vector<SeenBox>{kRunning, kRunning}), recorder.Boxes());
}

TEST_F(PreUpdateChecks, AWrongDirectoryWhileVantrellRunsShowsOnlyThatMessage)
{
    RunningVantrell vantrell;
    CString dir = WindowsPath(base / "Empty").c_str();
    std::vector<SeenBox> boxes;
    // Both faults are present, yet one box is expected: the look for the program file comes before
    // the look for the window, and its failure ends the check.
    EXPECT_EQ(0, Check(dir, 0, boxes));
    EXPECT_EQ(std::vector<SeenBox>{kNotInstalled}, boxes);
}
