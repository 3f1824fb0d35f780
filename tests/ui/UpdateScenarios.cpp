// Updates from start to end: a whole update, a chain that fails, a cancel,
// files held by another program, the backup, read-only files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "Scenarios.h"
#include "Steps.h"

namespace fs = std::filesystem;

namespace {

// A file of the installation held open by another program: the step that
// needs it fails, so the update is put back whole, and once the file is free
// a second Update completes it. `chainFails`: the file stops rows 17 and 18
// too, and the chain's own message comes first.
int HeldFileDuringUpdate(const char *name, int fromRelease, const std::string &file, const char *stepLine,
                         std::vector<std::string> findings, bool chainFails = false)
{
    Scenario s(name);
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", fromRelease))
        return s.Result();
    // The file is taken before the program starts, so it is already held when the first step
    // reaches it and stays held until held.Release() below. The test would show nothing if the
    // hold had failed, hence the check right after it.
    HeldFile held(s.install + "\\" + file);
    s.Check(held.Held(), file + " is held open by another program");
    if (!s.Launch())
        return s.Result();
    // The first box to appear depends on the case. With chainFails it is the chain's own message
    // and the outcome comes after it; otherwise the outcome comes at once, because the chain
    // itself reached its end.
    Box b = UpdateAndWait(s, chainFails ? "could-not-apply" : "not-successful");
    if (chainFails) {
        s.Check(IsBox(b, "Error:  Could not apply patch"), "the chain's own message (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        // The outcome is shown only after the run has been put back, and here a real installation
        // has to be restored first, so this wait is given a whole minute.
        b = s.WaitBox(60000);
        s.Screenshot("not-successful");
        s.Check(IsBox(b, "The update was not successful."), "then the outcome (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        ExpectPutBack(s, InUse(s, file), kCloseThatProgram);
    } else {
        // ExpectNotConfirmed is handed the outcome box still unanswered. The other branch has
        // already checked and answered both of its boxes, and calls ExpectPutBack for what follows
        // them.
        ExpectNotConfirmed(s, b, InUse(s, file), kCloseThatProgram);
    }
    // Once the other program lets go of it, every file can be compared.
    held.Release();
    ExpectAsBefore(s, "base", fromRelease);
    s.CheckLog(stepLine, "names the step and the engine's result");
    // The file's name comes from the engine's account (ordinal 2).
    s.CheckLog("          " + file + " is in use by another program\r\n", "names the file and why");
    s.CheckLog(FoundBefore("base", fromRelease, false), "names the edition and release found before the update");
    // The confirmation looks at the installation as the steps left it, before the undo. So the log
    // can list files that are wrong although ExpectAsBefore has just found the folder restored.
    // When the chain fails, the log uses another heading for the same finding.
    s.CheckLog(chainFails ? "Confirmation, where the steps stopped (before the update is put back): "
                          : "Confirmation: the installation is NOT Vantrell Release 8 (judged by r8base.vtm, the "
                            "edition found before the update)",
               "gives the confirmation's finding, what the steps had left");
    // Each finding is matched with its indent and its line end. A line that goes on after the
    // expected words does not match, so the whole text of a finding has to be given.
    for (const std::string &f : findings)
        s.CheckLog("          " + f + "\r\n", "lists what is not Release 8");

    // This is the same program and the same dialog as in the failed update, with nothing entered
    // again. The retry therefore also shows that the failure left the dialog usable.
    s.Click(1);
    ExpectUpdated(s);
    // TreeDifference gives an empty text for equal trees. Joined to the message it adds nothing
    // when the check passes, and names what differs when it fails.
    s.Check(TreeDifference(s.demo + "\\releases\\base\\r8", s.install).empty(),
            "the second Update made it Release 8 byte for byte" + TreeDifference(s.demo + "\\releases\\base\\r8", s.install));
    s.CheckLog("Confirmation: the installation is Vantrell Release 8, every file checked", "confirms it then");
    s.CheckLog("Run: kept.\r\n", "keeps the run");
    return s.Result();
}

}  // namespace

// Runs the updater on releases made up on the spot, with patches built by BuildPatchFile. A file
// is laid down for each row of the chain: 17 patches between two unrelated trees, which find
// nothing to change, and the two that matter, k67all from r6 to r7 and k78b from r7 to r8, 19 in
// all. A row without its file would be a different case from one that does not apply.
int WholeUpdate(bool backup)
{
    Scenario s(backup ? "whole_update_backup" : "whole_update");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(true);
    // Three releases of a small installation; the chain's other steps belong
    // to other releases and do not apply.
    std::string program(6 << 20, '\0');
    // Bits 13 to 20 of the product become the byte; i = 1 gives 0xBB. The bytes vary along the 6
    // MiB but are the same in each run, so a failure can be repeated.
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The files change at different steps: the library only from r6 to r7, the help file only from
    // r7 to r8, the program at both, one byte longer each time, and data\levels.tab is new in r8.
    // If either patch is left out, at least one of the later comparisons fails.
    std::map<std::string, std::map<std::string, std::string>> rel = {
        {"r6", {{"vido32.exe", program}, {"lib\\vessa.dll", "vessa 6"}, {"help\\vido.hlp", "help 6"}}},
        {"r7", {{"vido32.exe", program + "7"}, {"lib\\vessa.dll", "vessa 7"}, {"help\\vido.hlp", "help 6"}}},
        {"r8", {{"vido32.exe", program + "78"}, {"lib\\vessa.dll", "vessa 7"}, {"help\\vido.hlp", "help 8"},
                {"data\\levels.tab", "levels"}}},
        {"other", {{"unrelated.dat", "x"}}},
        {"other2", {{"unrelated.dat", "y"}}},
    };
    for (auto &[name, files] : rel)
        for (auto &[path, content] : files)
            WriteFile(s.root + "\\" + name + "\\" + path, content);
    // The folder is emptied first because a recursive copy adds to what is there; files left from
    // the preparation would mix with those of r6.
    fs::remove_all(s.install);
    fs::copy(s.root + "\\r6", s.install, fs::copy_options::recursive);
    const char *steps[] = {"k12lev", "k12all", "k12bas", "k12adv", "k23bas", "k23adv", "k34all", "k4x_k4", "k45all",
                           "k5fix",  "k56all", "k56adv", "k56bas", "k67adv", "k67bas", "k78a",   "levtab"};
    for (const char *step : steps)
        BuildPatchFile(s.root + "\\other", s.root + "\\other2", s.release + "\\" + step + ".rtp");
    BuildPatchFile(s.root + "\\r6", s.root + "\\r7", s.release + "\\k67all.rtp");
    // k78a is among the patches that do not apply, so the way to Release 8 leads through k78b
    // alone. One of the two is enough; the chain gives up only when neither applies, as
    // FailingChain shows.
    BuildPatchFile(s.root + "\\r7", s.root + "\\r8", s.release + "\\k78b.rtp");
    std::vector<std::pair<std::string, std::string>> r8;
    for (auto &[path, content] : rel["r8"]) {
        // The trees here are written with backslashes for the Windows calls, while manifest paths
        // use forward slashes. help\vido.hlp becomes help/vido.hlp.
        std::string manifestPath = path;
        std::replace(manifestPath.begin(), manifestPath.end(), '\\', '/');
        r8.push_back({manifestPath, content});
    }
    WriteManifest(s.release + "\\r8base.vtm", "Vantrell", r8);
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    // Control 1004 is the backup box, 1000 the directory field; Click(1) starts the update and
    // Click(2) leaves the dialog. BM_CLICK toggles the box, so it may be sent only once to tick
    // it.
    if (backup)
        PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    // PostMessage returns before the dialog has handled the click. The pause lets the box change
    // its state before Update reads it.
    Sleep(200);
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    s.Screenshot("progress");
    s.Check(progress != nullptr, "the progress window opens");
    ExpectUpdated(s);
    for (auto &[path, content] : rel["r8"])
        s.Check(ReadFileText(s.install + "\\" + path) == content, path + " is in its Release 8 state");
    if (backup) {
        // data\levels.tab is not in this list: r6 had no such file, so there is no earlier version
        // to back up.
        for (const char *path : {"vido32.exe", "lib\\vessa.dll", "help\\vido.hlp"})
            s.Check(ReadFileText(s.install + "\\backup\\" + path) == rel["r6"][path],
                    std::string("backup\\") + path + " holds the version from before the update");
    } else {
        s.Check(!FileExists(s.install + "\\backup"), "no backup without the box ticked");
    }
    return s.Result();
}

int FailingChain()
{
    Scenario s("failing_chain");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    // The scripted engine ends every step with result 43, the one the log calls a file in use, and
    // names vido32.exe as that file. The advice expected after the outcome is built from the same
    // name.
    s.SetEngineScript("* 43 8 7:VIDO32.EXE 5:16384 sleep:100 fail:43:vido32.exe 8\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install);
    PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    Sleep(200);
    s.Click(1);
    Box b = s.WaitBox(20000);
    s.Screenshot("could-not-apply");
    s.Check(IsBox(b, "Error:  Could not apply patch"), "the chain's own message (saw \"" + b.text + "\")");
    // The order is part of what is tested: the chain's message belongs to the open progress
    // window, the outcome to the time after it has closed. Each state has to be looked at before
    // its box is answered, because the answer lets the program go on.
    s.Check(s.FindProgress() != nullptr, "shown while the progress window is open");
    s.Answer(b, IDOK);
    b = s.WaitBox();
    s.Screenshot("not-successful");
    s.Check(IsBox(b, "The update was not successful."), "then the outcome");
    s.Check(s.FindProgress() == nullptr, "after the progress window has closed");
    // Read while the outcome box is still open. An undo that began only after the user's answer
    // would leave just "begin" here.
    s.Check(Joined(s.RunLog()) == "begin undo", "the run was put back before the outcome: " + Joined(s.RunLog()));
    s.Answer(b, IDOK);
    ExpectPutBack(s, InUse(s, "vido32.exe"), kCloseThatProgram);
    // A wait that is meant to run out: 800 ms without a further box is the result wanted.
    s.Check(s.WaitBox(800).hwnd == nullptr, "and nothing more");
    Sleep(300);
    s.Check(IsWindow(s.Dialog()) && TextOf(s.Control(1000)) == s.install, "the dialog stays with its entries");
    s.Check(SendMessageA(s.Control(1004), BM_GETCHECK, 0, 0) == BST_CHECKED, "the backup box stays ticked");
    s.CheckLog("Backup: yes", "has the backup choice");
    s.CheckLog("Neither k78b.rtp nor k78a.rtp applied: the update to Release 8 could not be made.\r\n"
               "Shown to the user: \"Error:  Could not apply patch\"\r\n",
               "tells why the update could not be made");
    s.CheckLog("Shown to the user: \"The update was not successful.\"", "says what the user saw then");
    s.CheckLog("Run: undone: the update had changed nothing.\r\n", "says it was put back");
    // The script is exchanged while the program keeps running, so the second Update meets an
    // engine whose steps succeed, without a new start.
    s.SetEngineScript("* 0\n");
    s.Click(1);
    ExpectUpdated(s, true);
    // The engine's log goes on across updates. A chain makes 16 calls, as ClickDuringChain counts
    // for a single one, so the failed chain and the good one add up to 32.
    s.Check(s.EngineLog().size() == 32, "a second Update ran a second chain");
    s.Check(Joined(s.RunLog()) == "begin undo begin commit", "as a run of its own, kept: " + Joined(s.RunLog()));
    return s.Result();
}

// Alt+F4 on the progress window during a step, as a person presses it: the
// step stops and so does the chain; nothing after it runs.
int CancelDuringStep()
{
    Scenario s("cancel_step");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    // The times fit together. The first screenshot falls into the 1500 ms before the step's later
    // report, the 1800 ms pause below outlasts them, and hold:8000 keeps the step running well
    // beyond the key press. If one of the times is changed, the others have to follow.
    s.SetEngineScript("k12lev 0 8 7:VIDO32.EXE sleep:1500 5:16384 hold:8000\n* 0 8 7:VESSA.DLL 5:32767 8\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install);
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    s.Check(progress != nullptr, "the progress window opens");
    s.Screenshot("progress-updating");  // no report yet: " ... updating ..."
    Sleep(1800);
    s.Screenshot("progress-item-percent");
    GUITHREADINFO gti = {};
    // GetGUIThreadInfo fails unless cbSize is set beforehand; hwndActive would then stay null and
    // the check on the active window would fail.
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(s.pi.dwThreadId, &gti);
    s.Check(gti.hwndActive == progress, "the progress window is the active one");
    // keybd_event feeds the system's input, which goes to whichever window has the focus, so the
    // check above has to come first. Alt goes down before F4 and up after it, or the window would
    // get a plain F4; left down, Alt would alter later input.
    keybd_event(VK_MENU, 0, 0, 0);
    keybd_event(VK_F4, 0, 0, 0);
    keybd_event(VK_F4, 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
    Sleep(500);
    s.Check(!IsWindow(progress), "Alt+F4 closes the progress window");
    Box b = s.WaitBox(20000);
    s.Screenshot("cancelled");
    s.Check(IsBox(b, "The update was not successful."), "the outcome of a stopped update (saw \"" + b.text + "\")");
    auto log = s.EngineLog();
    s.Check(log.size() == 1, "the chain stopped with the step: " + std::to_string(log.size()) + " engine call(s)");
    // The entry needs an n right before a tab, but not one standing alone between two tabs: "yyn"
    // followed by a tab would do, a lone "n" between tabs would not. The test for an empty log
    // comes first because log[0] needs an entry.
    s.Check(!log.empty() && log[0].find("\tn\t") == std::string::npos && log[0].find("n\t") != std::string::npos,
            "the running step was told to stop");
    s.Check(Joined(s.RunLog()) == "begin undo", "the run was put back before the outcome: " + Joined(s.RunLog()));
    s.Answer(b, IDOK);
    ExpectPutBack(s, kStoppedByUser, kUpdateWhenYouWant);
    Sleep(300);
    s.Check(IsWindow(s.Dialog()) && TextOf(s.Control(1000)) == s.install, "the dialog stays with its entries");
    s.CheckLog("  Row  1  k12lev.rtp  result 2, stopped by the user: unknown result\r\n", "names the step and why");
    s.CheckLog("  Row 19  levtab.rtp  not run: the update was cancelled during row 1\r\n",
               "tells each row after it as not run, and why");
    s.CheckLog("Cancelled by the user during row 1 (k12lev.rtp): the update stopped there; rows 2 to 19 were not run.",
               "says the update stopped");
    s.CheckLog("Shown to the user: \"The update was not successful.\"", "says what the user saw");

    // Update again, left to run: the whole chain.
    s.Click(1);
    ExpectUpdated(s, true);
    // One call from the cancelled chain, which ended within its first step, and 16 from the whole
    // one.
    s.Check(s.EngineLog().size() == 17, "a second Update ran the whole chain");
    return s.Result();
}

// While the chain runs, the dialog behind it must take neither mouse nor commands. The first step
// is held for 4000 ms, so the click and the posted commands, which take about a second together,
// all fall into the running chain.
int ClickDuringChain()
{
    Scenario s("click_during_chain");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("k12lev 0 8 hold:4000\n* 0\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install);
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    Sleep(300);
    // A real click on the update dialog's text, away from the progress window.
    RECT r;
    GetWindowRect(s.Dialog(), &r);
    SetCursorPos(r.left + 30, r.bottom - 20);
    // Without a move flag mouse_event clicks where the cursor is, so SetCursorPos has to come
    // before it. If the dialog took the click, it would become the active window in place of the
    // progress window.
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Sleep(400);
    s.Screenshot("after-click");
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(s.pi.dwThreadId, &gti);
    s.Check(gti.hwndActive == progress, "the progress window stays active");
    // Commands that reach the dialog meanwhile start nothing and end nothing.
    PostMessageA(s.Dialog(), WM_COMMAND, IDOK, 0);
    PostMessageA(s.Dialog(), WM_COMMAND, IDCANCEL, 0);
    Sleep(300);
    s.Check(IsWindow(s.Dialog()), "Cancel during the chain does not end the dialog");
    ExpectUpdated(s);
    // Counted only after the update has ended. A second chain, even one that started late, would
    // have added calls to the 16.
    s.Check(s.EngineLog().size() == 16, "a second Update during the chain started no second chain");
    return s.Result();
}

// Row 19 changes two files, data\levels.dat and data\levels.idx. With the first one held it
// changes neither: one cannot be read by the confirmation and the other was never made. The chain
// itself does not count this as its failure, so no message comes before the outcome.
int HeldLastStep()
{
    return HeldFileDuringUpdate("held_last_step", 6, "data\\levels.dat",
                                "  Row 19  levtab.rtp  result 43, FAILED: a file is in use by another program\r\n",
                                {"data\\levels.dat cannot be read", "data\\levels.idx is missing"});
}

// One held file costs more than itself. Row 9 fails because of data\old.cfg, and the confirmation
// then also finds the new sound missing, the level table at a wrong version and data\levels.idx,
// which row 19 makes, not there. The chain still reaches its end, so the outcome comes without the
// chain's message.
int HeldEarlyStep()
{
    return HeldFileDuringUpdate("held_early_step", 1, "data\\old.cfg",
                                "  Row  9  k45all.rtp  result 43, FAILED: a file is in use by another program\r\n",
                                {"data\\levels.dat is not the version of this release", "data\\levels.idx is missing",
                                 "sounds\\new.wav is missing",
                                 "data\\old.cfg is still there, but this release no longer has it"});
}

// The program file held: the late steps that change it fail, the chain
// with them.
int HeldLateStep()
{
    return HeldFileDuringUpdate("held_late_step", 6, "vido32.exe",
                                "  Row 16  k67bas.rtp  result 43, FAILED: a file is in use by another program\r\n",
                                {"vido32.exe cannot be read"}, true);
}

// Alt+F4 on the progress window while the real chain runs: the update is
// put back whole.
int CancelRealChain()
{
    Scenario s("cancel_real_chain");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("pro", 1) || !s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    Sleep(200);
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    s.Check(progress != nullptr, "the progress window opens");
    // Once the first two steps have changed files (the log has their lines).
    bool twoSteps = false;
    // Looks at the log every 5 ms, for 15 s or a little more, so that the keys are pressed soon
    // after row 2 while rows remain to be run. The row number is padded to two places, so the text
    // sought does not match row 12.
    for (int i = 0; i < 3000 && !twoSteps; ++i) {
        twoSteps = s.UpdateLog().find("  Row  2  ") != std::string::npos;
        if (!twoSteps)
            Sleep(5);
    }
    s.Check(twoSteps, "rows 1 and 2 have run");
    s.Screenshot("progress");
    keybd_event(VK_MENU, 0, 0, 0);
    keybd_event(VK_F4, 0, 0, 0);
    keybd_event(VK_F4, 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
    Box b = s.WaitBox(60000);
    s.Screenshot("cancelled");
    s.Check(IsBox(b, "The update was not successful."), "the outcome of a stopped update (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    ExpectPutBack(s, kStoppedByUser, kUpdateWhenYouWant);
    // At least two steps had already changed files, so this comparison shows a real undo; in
    // CancelDuringStep the scripted engine had nothing to put back.
    ExpectAsBefore(s, "pro", 1);
    // The row's number is left out because the moment at which the keys take effect differs from
    // run to run.
    s.CheckLog("Cancelled by the user during row ", "says the user stopped it");
    s.CheckLog(FoundBefore("pro", 1), "names the edition and release found before the update");
    return s.Result();
}

// After an update that was put back, a retry with Backup ticked backs up the
// 6.0C files: the installation is 6.0C again, not half way.
int BackupAfterFailure()
{
    // Three updates in one program: one fails without a backup, one fails with it, one succeeds
    // with it. After each failure the file is let go, since a held file could not be compared, and
    // the tree must be release 6 again.
    Scenario s("backup_after_failure");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    const std::string file = s.install + "\\data\\levels.dat";
    auto held = std::make_unique<HeldFile>(file);
    s.Check(held->Held(), "data\\levels.dat is held open by another program");
    if (!s.Launch())
        return s.Result();
    ExpectNotConfirmed(s, UpdateAndWait(s, "not-successful"), InUse(s, "data\\levels.dat"), kCloseThatProgram);
    held.reset();  // let go for a moment, to compare every file
    ExpectAsBefore(s, "base", 6);

    // Backup ticked, the file held again: the backup goes with the rest.
    held = std::make_unique<HeldFile>(file);
    s.Check(held->Held(), "data\\levels.dat is held again");
    // The box is clicked once for both remaining updates. It keeps its tick after an update that
    // failed, and a second click would clear it.
    PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    Sleep(200);
    ExpectNotConfirmed(s, UpdateAndWait(s, "not-successful-with-backup"), InUse(s, "data\\levels.dat"),
                       kCloseThatProgram);
    held.reset();
    ExpectAsBefore(s, "base", 6);

    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(DemoRelease(s, "base", 8), s.install).empty(), "Release 8 byte for byte");
    std::string r6 = DemoRelease(s, "base", 6);
    int copies = 0;
    // Checks each copy that is there against release 6. An empty backup would pass this loop, so
    // the list of five paths and the count after it make sure that copies were made at all.
    for (const auto &e : fs::recursive_directory_iterator(s.install + "\\backup")) {
        if (!e.is_regular_file())
            continue;
        ++copies;
        std::string rel = fs::relative(e.path(), s.install + "\\backup").string();
        s.Check(FileExists(r6 + "\\" + rel) && ReadFileText(r6 + "\\" + rel) == ReadFileText(e.path().string()),
                "backup\\" + rel + " is the file of 6.0C");
    }
    for (const char *path : {"vido32.exe", "vessa32.dll", "edition.ini", "help\\vido.hlp", "data\\levels.dat"})
        s.Check(FileExists(s.install + "\\backup\\" + path), std::string("backup\\") + path + " is there");
    s.Check(copies >= 5, "backup\\ holds " + std::to_string(copies) + " files of 6.0C");
    return s.Result();
}

// A backup\ of an earlier update is left as it is: this update's copies go to
// backup (2)\.
int BackupExists()
{
    Scenario s("backup_exists");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    std::string earlier = s.root + "\\earlier-backup";
    // The earlier backup is made of release 1 files, while this update would store those of
    // release 6, so a copy that landed in the wrong folder shows as a difference. A second set is
    // kept outside the installation to compare with at the end.
    fs::copy(DemoRelease(s, "base", 1), earlier, fs::copy_options::recursive);
    fs::copy(earlier, s.install + "\\backup", fs::copy_options::recursive);
    if (!s.Launch())
        return s.Result();
    PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    Sleep(200);
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectBoxes(s,
                {"Vantrell is updated!",
                 "The backup copies of the files this update changed are in " + s.install +
                     "\\backup (2)\\: the folder backup\\ is from an earlier update and was left as it was."},
                "backup-named");
    s.Check(s.WaitForExit(5000), "the program ends after the boxes");
    s.Check(TreeDifference(DemoRelease(s, "base", 8), s.install).empty(), "Release 8 byte for byte");
    std::string diff = TreeDifference(earlier, s.install + "\\backup");
    s.Check(diff.empty(), "the earlier backup\\ is untouched" + diff);
    std::string second = s.install + "\\backup (2)";
    for (const char *path : {"vido32.exe", "vessa32.dll", "data\\levels.dat"})
        s.Check(FileExists(second + "\\" + path) &&
                    ReadFileText(second + "\\" + path) == ReadFileText(DemoRelease(s, "base", 6) + "\\" + path),
                std::string("backup (2)\\") + path + " holds the file of 6.0C");
    s.CheckLog("the backup copies of this update are in backup (2)\\ (backup\\ is from an earlier update and was left "
               "as it was)",
               "names backup (2)");
    s.CheckLog("Backup: yes (rows 14 to 19 copy the files they change to backup (2)\\; backup\\ is from an earlier "
               "update and stays as it is)\r\n",
               "names backup (2) from its first line");
    return s.Result();
}

// A read-only file is updated like any other and stays read-only.
int ReadOnlyFile()
{
    Scenario s("read_only_file");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    std::string file = s.install + "\\data\\levels.dat";
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s);
    std::string diff = TreeDifference(s.demo + "\\releases\\base\\r8", s.install);
    s.Check(diff.empty(), "Release 8 byte for byte, nothing left over" + diff);
    DWORD attributes = GetFileAttributesA(file.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set and would pass the read-only test by itself, so
    // a missing file has to be ruled out first.
    s.Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY), "it stays read-only");
    // The two files are data\levels.dat, the read-only one, and data\levels.idx, which is new.
    s.CheckLog("  Row 19  levtab.rtp  result 0, changed 2 files\r\n", "shows its step as a success");
    return s.Result();
}

// The demo: the updater in a laid-out release folder, on a real installation.
// Tells in words what it saw; the checks print only when one fails.
int Demo(const std::string &releaseDir, bool backup)
{
    Scenario s("demo", releaseDir);
    s.quiet = true;
    if (!s.Launch())
        return s.Result();
    Sleep(500);
    s.Screenshot("start");
    std::printf("The updater proposes the directory %s\n", TextOf(s.Control(1000)).c_str());
    if (backup) {
        PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
        Sleep(300);
        s.Screenshot("backup-ticked");
    }
    DWORD start = GetTickCount();
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    s.Check(progress != nullptr, "the progress window opens");
    Sleep(150);
    s.Screenshot("progress");
    Box done = s.WaitBox(600000);
    // The subtraction is unsigned, so the time stays right even if the tick count passes its upper
    // end and starts at 0 again during the update.
    DWORD elapsed = GetTickCount() - start;
    s.Screenshot("outcome");
    std::printf("After %.1f s it shows the message \"%s\"\n", elapsed / 1000.0, done.text.c_str());
    s.Check(IsBox(done, "Vantrell is updated!"), "\"Vantrell is updated!\" was shown");
    s.Answer(done, IDOK);
    // After a success the program ends by itself once the box is answered. Otherwise the dialog
    // stays, perhaps behind one more box, which has to be answered before Click(2) can reach the
    // dialog; when none comes within 5 s, the dialog is closed directly.
    if (!IsBox(done, "Vantrell is updated!")) {
        // What the update said after the outcome, then the way out.
        Box more = s.WaitBox(5000);
        if (more.hwnd != nullptr) {
            s.Screenshot("after-outcome");
            std::printf("Then: \"%s\"\n", more.text.c_str());
            s.Answer(more, IDOK);
        }
        s.Click(2);
    }
    s.Check(s.WaitForExit(10000), "the program ends");
    return s.Result();
}
