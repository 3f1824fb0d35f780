// What the user is told when an update does not succeed: the cause, the
// file, what to do and where the report is.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "Scenarios.h"
#include "Steps.h"

namespace fs = std::filesystem;

// help\vido.hlp changed by hand: the step the installation needed names it.
int HandChangedFile()
{
    Scenario s("hand_changed_file");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    WriteFile(s.install + "\\help\\vido.hlp", "my own notes");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    const std::string what = s.install + "\\help\\vido.hlp is not a version of Vantrell that this update knows "
                                         "(neither Release 7 nor Release 8): it was changed by hand or by another "
                                         "program.";
    ExpectBoxes(s,
                {"Error:  Could not apply patch", "The update was not successful.",
                 what + "  " + kPutBack + "  " + kReinstall + ReportIn(s)},
                "hand-changed");
    s.CheckLog("What stopped the update (row 17, k78b.rtp, result 30): " + what + "\r\n          What to do: " +
                   kReinstall + "\r\n",
               "says what stopped it and what to do");
    return s.Result();
}

// The installation's folder takes no new file (immutable, which binds
// root too): the run cannot begin, and the user is told which folder, what
// Windows said and what to do.
int ReadOnlyFolder()
{
    const std::string root = "C:\\vt-ui\\read_only_folder";
    // An earlier run's folder, should it have stopped before it let go.
    if (fs::exists(root + "\\Vantrell"))
        FromLinux(root, "chattr -i Vantrell 2>/dev/null; true");
    Scenario s("read_only_folder");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    fs::create_directories(s.root + "\\temp");
    if (!FromLinux(s.root, "chattr +i Vantrell")) {
        std::printf("SKIP read_only_folder: this file system has no immutable folders\n");
        return 77;
    }
    SetEnvironmentVariableA("TMP", (s.root + "\\temp").c_str());
    if (s.Launch()) {
        SetDir(s, s.install + "\\");
        s.Click(1);
        Box b = s.WaitBox(60000);
        s.Screenshot("read-only-folder");
        const std::string lead = "The update could not start: Windows denied the update access to the Vantrell "
                                 "directory " + s.install + "\\.  Windows says: ";
        const std::string tail =
            ".  Nothing was changed.  The folder may be read-only, or a program or a policy may block writing "
            "there.  Clear \"Read-only\" in its Properties, or start VantrellPatch.exe as administrator (right-click "
            "it, then \"Run as administrator\"), then click Update again.  The report of this update could not be "
            "written in your Vantrell directory; it is in " + s.root + "\\temp\\VantrellPatch.log.";
        s.Check(b.caption == kTitle && b.text.compare(0, lead.size(), lead) == 0 &&
                    b.text.find("(error 5)" + tail) != std::string::npos,
                "names the folder, Windows' own words and what to do (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        std::string log = ReadFileText(s.root + "\\temp\\VantrellPatch.log");
        s.Check(log.find("What stopped the update: Windows denied the update access to the Vantrell directory " +
                         s.install + "\\.  Windows says: ") != std::string::npos &&
                    log.find("(error 5).\r\n          What to do: The folder may be read-only") != std::string::npos,
                "the log has the system's words beside ours:\n" + log);
        s.Click(2);
        s.WaitForExit(5000);
    }
    SetEnvironmentVariableA("TMP", nullptr);
    FromLinux(s.root, "chattr -i Vantrell");
    std::string diff = TreeDifference(DemoRelease(s, "base", 6), s.install);
    s.Check(diff.empty(), "the installation is as it was" + diff);
    return s.Result();
}

// Every backup folder name taken: the step that would make the backup says
// so, and the log's header foretold it.
int BackupNamesUsedUp()
{
    Scenario s("backup_names_used_up");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    for (int n = 1; n < 100; ++n)
        fs::create_directories(s.install + "\\" + (n == 1 ? std::string("backup") : "backup (" + std::to_string(n) + ")"));
    if (!s.Launch())
        return s.Result();
    PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    Sleep(200);
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectBoxes(s,
                {"Error:  Could not apply patch", "The update was not successful.",
                 "The Vantrell directory " + s.install +
                     "\\ has a folder at every name the backup can take, from \"backup\" to \"backup (99)\".  " +
                     kPutBack +
                     "  Move the backup folders you no longer need out of it, or clear the Backup option, then click "
                     "Update again." + ReportIn(s)},
                "backup-names-used-up");
    s.CheckLog("Backup: yes, but backup\\ to backup (99)\\ are all there from earlier updates: no backup can be made\r\n",
               "the header says so");
    return s.Result();
}

// The first update fails and cannot put a held file back; the second is
// told that this is what is left, not an update cut short.
int FailureAfterFailure()
{
    Scenario s("failure_after_failure");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 43 fail:43:data\\levels.dat\nrun:undo 53 unfinished data\\levels.dat\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install);
    s.Click(1);
    const std::string held = s.install + "\\data\\levels.dat";
    ExpectBoxes(s,
                {"Error:  Could not apply patch", "The update was not successful.",
                 held + " is in use by another program.  Vantrell could not be put back completely as it was before "
                        "the update: the file " + held +
                     " is in use by another program.  Close that program, then click Update again: the update first "
                     "finishes putting Vantrell back." + ReportIn(s)},
                "first-failure");
    s.SetEngineScript("run:begin 53 unfinished data\\levels.dat\n");
    s.Click(1);
    ExpectBoxes(s,
                {"The last update of Vantrell could not yet be put back completely: the file " + held +
                 " is in use by another program.  Close that program, then click Update again." + ReportIn(s)},
                "second-failure");
    s.Check(s.UpdateLog().find("cut short") == std::string::npos, "nothing says the update was cut short");
    return s.Result();
}

// Neither the installation nor the temporary folder takes the report: the
// user is told there is none.
int LogNowhere()
{
    Scenario s("log_nowhere");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 43 fail:43:vido32.exe\n");
    fs::create_directories(s.install + "\\VantrellPatch.log");
    fs::create_directories(s.root + "\\temp\\VantrellPatch.log");
    SetEnvironmentVariableA("TMP", (s.root + "\\temp").c_str());
    if (s.Launch()) {
        SetDir(s, s.install);
        s.Click(1);
        const char *texts[] = {"Error:  Could not apply patch", "The update was not successful."};
        for (const char *t : texts) {
            Box b = s.WaitBox(20000);
            s.Check(IsBox(b, t), std::string("\"") + t + "\" (saw \"" + b.text + "\")");
            s.Answer(b, IDOK);
        }
        Box b = s.WaitBox(20000);
        s.Screenshot("no-report");
        s.Check(IsBox(b, InUse(s, "vido32.exe") + "  " + kPutBack + "  " + kCloseThatProgram +
                             "  No report of this update could be written: neither your Vantrell directory nor your "
                             "temporary folder could take it."),
                "says there is no report (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        s.Click(2);
        s.WaitForExit(5000);
    }
    SetEnvironmentVariableA("TMP", nullptr);
    return s.Result();
}

// Another program holds a patch file of the update folder: "in use", not
// "damaged", and Update works once it lets go.
int PatchFileHeld()
{
    Scenario s("patch_file_held");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    if (!s.Launch())
        return s.Result();
    auto held = std::make_unique<HeldFile>(s.release + "\\k67all.rtp");
    s.Check(held->Held(), "k67all.rtp is held by another program");
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectBoxes(s,
                {"The update file k67all.rtp is in use by another program.  Nothing was changed.  Close that program, "
                 "then click Update again." + ReportIn(s)},
                "patch-held");
    s.CheckLog("Update files damaged: k67all.rtp: a file is in use by another program (result 43)", "the log agrees");
    held.reset();
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(DemoRelease(s, "base", 8), s.install).empty(), "Release 8 byte for byte");
    return s.Result();
}

// 6.0C on a drive of 14 MiB: the steps do not fit, the user is told the disk
// is full and to free space, and Vantrell is as it was.
int DiskFull()
{
    char drive[8] = "";
    if (GetEnvironmentVariableA("VANTRELL_DRIVE_14MIB", drive, sizeof drive) == 0) {
        std::printf("SKIP disk_full: no small drive (VANTRELL_DRIVE_14MIB)\n");
        return 77;
    }
    Scenario s("disk_full");
    SetRegisteredPath(nullptr);
    s.install = std::string(drive) + "\\Vantrell";
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    if (s.Launch()) {
        SetDir(s, s.install + "\\");
        s.Click(1);
        ExpectBoxes(s,
                    {"Error:  Could not apply patch", "The update was not successful.",
                     "The disk of " + s.install + "\\ is full.  " + kPutBack +
                         "  Free some space on it, then click Update again." + ReportIn(s)},
                    "disk-full");
        s.Click(2);
        s.WaitForExit(5000);
    }
    std::string diff = TreeDifference(DemoRelease(s, "base", 6), s.install);
    s.Check(diff.empty(), "the installation is as it was" + diff);
    std::error_code ec;
    fs::remove_all(s.install, ec);
    return s.Result();
}

// The key of the engine's journals lost while an update was open: the user
// is told what cannot be done and what to do instead.
int JournalKeyLost()
{
    Scenario s("journal_key_lost");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1) || !s.Launch())
        return s.Result();
    KillAfterRow(s, 2);
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string key = std::string(windows) + "\\VantrellPatch\\journal.key";
    s.Check(DeleteFileA(key.c_str()) != 0, "the engine's key " + key + " is deleted");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectBoxes(s,
                {"The update could not start: An earlier update of Vantrell was cut short, and the key that proves its "
                 "records is no longer on this computer, so it cannot be put back safely.  Nothing was changed.  "
                 "Copy your own files out of " + s.install +
                 "\\, uninstall Vantrell, delete that folder, reinstall Vantrell, then run this update again." +
                 ReportIn(s)},
                "key-lost");
    return s.Result();
}

// The installation's log is a Unix link to another file, made from Linux
// beforehand (Wine opens such a link as what it points to): that file is
// never written, the report goes to the temporary folder, and the message
// says where.
int LogThroughLink()
{
    Scenario s("log_through_link");
    SetRegisteredPath(nullptr);
    char layout[MAX_PATH] = "";
    if (GetEnvironmentVariableA("VANTRELL_LOG_LINK_DIR", layout, MAX_PATH) == 0)
        return s.Check(false, "VANTRELL_LOG_LINK_DIR names the layout with the link"), s.Result();
    std::replace(layout, layout + strlen(layout), '/', '\\');
    s.PrepareRelease(false);
    s.SetEngineScript("* 1\n");
    const std::string install = std::string(layout) + "\\Vantrell\\";
    const std::string victim = std::string(layout) + "\\victim.txt";
    const std::string before = ReadFileText(victim);
    s.Check(!before.empty(), "the link leads to a file");
    fs::create_directories(s.root + "\\temp");
    SetEnvironmentVariableA("TMP", (s.root + "\\temp").c_str());
    if (s.Launch()) {
        SetDir(s, install);
        s.Click(1);
        const std::string where = "  The report of this update could not be written in your Vantrell directory; it "
                                  "is in " + s.root + "\\temp\\VantrellPatch.log.";
        for (const std::string &text :
             {std::string("Error:  Could not apply patch"), std::string("The update was not successful."),
              "The update stopped: unknown result (result 1).  " + std::string(kPutBack) +
                  "  Click Update again; if this comes back, send VantrellPatch.log when you ask for help." + where}) {
            Box b = s.WaitBox(20000);
            s.Check(IsBox(b, text), "\"" + text + "\" (saw \"" + b.text + "\")");
            s.Answer(b, IDOK);
        }
        s.Screenshot("report-elsewhere");
        s.Click(2);
        s.WaitForExit(5000);
    }
    SetEnvironmentVariableA("TMP", nullptr);
    s.Check(ReadFileText(victim) == before, "the file the link leads to is untouched");
    s.Check(ReadFileText(s.root + "\\temp\\VantrellPatch.log").find("Directory: " + install + "\r\n") !=
                std::string::npos,
            "the report is in the temporary folder");
    return s.Result();
}
