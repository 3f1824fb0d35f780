// ui_driver SCENARIO: drives VantrellPatch.exe as a person would and checks
// what it shows. Exit status 0 when every check of the scenario held.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "Build.h"
#include "Driver.h"
#include "LogScenarios.h"
#include "PlantedDlls.h"
#include "StartScenarios.h"

namespace fs = std::filesystem;

namespace {

const char kTitle[] = "Vantrell Patch";
const char kDefaultDir[] = "C:\\Program Files\\Brenvale\\Vantrell\\";
const char kNotInstalled[] =
    "Error:  Vantrell does not appear to be installed in this directory.  Please select another.";
const char kRunning[] =
    "Error:  Vantrell is currently running.  Please close Vantrell before continuing with the patch.";
const char kMoreInfo[] =
    "Select the backup option to make a backup copy of your current Vantrell version before updating.  The backup "
    "files will be in the subdirectory \"backup\" of your Vantrell directory.  You can then return to your original "
    "unupdated version by copying the files in the backup directory to your Vantrell directory.  The backup can take "
    "up as much as 9MB of hard drive space.";

// The update's own words after an outcome that was not a success, and
// before a chain when another update holds the installation.
const char kPutBack[] = "Vantrell was put back exactly as it was before the update: nothing was changed.";
const char kOtherUpdateRunning[] =
    "Another update of Vantrell is running on this installation.  Please wait until it has finished, then click "
    "Update again.  Nothing was changed.";
const char kAlreadyRunning[] =
    "Vantrell Patch is already running: only one update can run at a time.  Please finish the update in the window "
    "that is already open.";

bool IsBox(const Box &b, const char *text) { return b.caption == kTitle && b.text == text; }
bool IsBox(const Box &b, const std::string &text) { return IsBox(b, text.c_str()); }

std::string Joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// "The report of this update is in ...", as our messages end when the
// report is in the installation.
std::string ReportIn(const Scenario &s) { return "  The report of this update is in " + s.install + "\\VantrellPatch.log."; }

// The message after the outcome: what stopped the update, that Vantrell was
// put back, what to do, and where the report is; the log says what the user
// saw.
void ExpectPutBack(Scenario &s, const std::string &stopped, const std::string &remedy)
{
    const std::string text = stopped + "  " + kPutBack + (remedy.empty() ? "" : "  " + remedy) + ReportIn(s);
    Box b = s.WaitBox();
    s.Screenshot("put-back");
    s.Check(IsBox(b, text), "then what stopped it, that Vantrell was put back and what to do (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    s.CheckLog("Shown to the user: \"" + text + "\"\r\n", "says the user was told so");
}

// The boxes in order, each checked exactly and answered; the last one is
// also in the log as shown.
void ExpectBoxes(Scenario &s, const std::vector<std::string> &texts, const char *shot)
{
    for (size_t i = 0; i < texts.size(); ++i) {
        Box b = s.WaitBox(60000);
        if (i + 1 == texts.size())
            s.Screenshot(shot);
        s.Check(IsBox(b, texts[i]), "box " + std::to_string(i + 1) + " says \"" + texts[i] + "\" (saw \"" + b.text +
                                        "\")");
        s.Answer(b, IDOK);
    }
    s.Check(s.WaitBox(800).hwnd == nullptr, "and nothing more");
    if (!texts.empty())
        s.CheckLog("Shown to the user: \"" + texts.back() + "\"\r\n", "says what the user was told last");
}

const char kCloseThatProgram[] = "Close that program, then click Update again.";
const char kStoppedByUser[] = "You stopped the update.";
const char kUpdateWhenYouWant[] = "Click Update again when you want to update Vantrell.";

// "C:\...\Vantrell\vido32.exe is in use by another program."
std::string InUse(const Scenario &s, const std::string &file)
{
    return s.install + "\\" + file + " is in use by another program.";
}

void SetDir(Scenario &s, const std::string &dir) { SendMessageA(s.Control(1000), WM_SETTEXT, 0, (LPARAM)dir.c_str()); }

// Confirms "Vantrell is updated!" and checks that the program then ends;
// with the scripted engine, that its run was kept before the box.
void ExpectUpdated(Scenario &s, bool scriptedRun = false)
{
    Box done = s.WaitBox(30000);
    s.Screenshot("updated");
    s.Check(IsBox(done, "Vantrell is updated!"), "\"Vantrell is updated!\" (saw \"" + done.text + "\")");
    if (scriptedRun) {
        auto run = s.RunLog();
        s.Check(!run.empty() && run.back() == "commit", "the run was kept before the box: " + Joined(run));
    }
    s.Check(s.FindProgress() == nullptr, "the progress window has closed before the outcome");
    s.Answer(done, IDOK);
    s.Check(s.WaitForExit(5000), "the program ends after the box");
}

int StartupDefault()
{
    Scenario s("startup_default");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    if (!s.Launch())
        return s.Result();
    Sleep(500);
    s.Screenshot("dialog");
    s.Check(TextOf(s.Control(1000)) == kDefaultDir, "the built-in directory in the field");
    s.Check(SendMessageA(s.Control(1004), BM_GETCHECK, 0, 0) == BST_UNCHECKED, "the backup box is clear");
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(s.pi.dwThreadId, &gti);
    s.Check(gti.hwndFocus == s.Control(3), "the focus is on Readme");

    RECT r, work;
    GetWindowRect(s.Dialog(), &r);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int dx = (r.left + r.right) / 2 - (work.left + work.right) / 2;
    int dy = (r.top + r.bottom) / 2 - (work.top + work.bottom) / 2;
    s.Check(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, "the window is centred in the work area");

    POINT p = {6, 6};
    ClientToScreen(s.Dialog(), &p);
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    s.Check(c == RGB(192, 192, 192), "the background is light grey");

    const struct {
        int id;
        LONG style;
    } styles[] = {{3, 0x50010000}, {1, 0x50010000}, {2, 0x50010001}, {1000, 0x50810080}, {1001, 0x50010000},
                  {1004, 0x50010003}, {1002, 0x50010000}};
    // The platform turns an edit field's WS_BORDER into a sunken client edge.
    for (const auto &st : styles)
        s.Check((GetWindowLongA(s.Control(st.id), GWL_STYLE) & 0xFF7F00FF) == (st.style & 0xFF7F00FF),
                "control " + std::to_string(st.id) + " has its template style");
    s.Check((GetWindowLongA(s.Dialog(), GWL_STYLE) & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)) == WS_SYSMENU,
            "a close box, no resizing frame, no minimise box");

    s.Click(2);
    s.Check(s.WaitForExit(5000), "Cancel ends the program");
    s.Check(s.EngineLog().empty(), "no engine call");
    return s.Result();
}

int StartupRegistry()
{
    int failures = 0;
    // As installers write it: plain, or in quotes (with arguments after them).
    const struct {
        const char *name, *value, *dir;
    } cases[] = {
        {"startup_registry", "D:\\Apps\\Vantrell\\vido32.exe", "D:\\Apps\\Vantrell\\"},
        {"startup_registry_quoted", "\"D:\\Apps\\Vantrell\\vido32.exe\"", "D:\\Apps\\Vantrell\\"},
        {"startup_registry_quoted_args", "\"C:\\Program Files\\Brenvale\\Vantrell\\vido32.exe\" /nosplash",
         "C:\\Program Files\\Brenvale\\Vantrell\\"},
    };
    for (const auto &c : cases) {
        Scenario s(c.name);
        SetRegisteredPath(c.value);
        s.PrepareRelease(false);
        if (s.Launch()) {
            s.Check(TextOf(s.Control(1000)) == c.dir, std::string("the registered directory in the field, for ") + c.value);
            s.Screenshot("dialog");
            s.Click(2);
            s.WaitForExit(5000);
        }
        failures += s.Result();
    }
    SetRegisteredPath(nullptr);
    return failures ? 1 : 0;
}

int CloseWays()
{
    int failures = 0;
    const char *ways[] = {"cancel", "escape", "closebox"};
    for (const char *way : ways) {
        Scenario s(std::string("close_") + way);
        SetRegisteredPath(nullptr);
        s.PrepareRelease(false);
        if (!s.Launch()) {
            ++failures;
            continue;
        }
        Sleep(300);
        if (!strcmp(way, "cancel")) {
            s.Click(2);
        } else if (!strcmp(way, "escape")) {
            SetForegroundWindow(s.Dialog());
            PostMessageA(s.Control(3), WM_KEYDOWN, VK_ESCAPE, 1);
            PostMessageA(s.Control(3), WM_KEYUP, VK_ESCAPE, 0xC0000001);
        } else {
            PostMessageA(s.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        s.Check(s.WaitForExit(5000), std::string(way) + " ends the program");
        s.Check(s.EngineLog().empty(), "nothing was patched");
        s.Check(ReadFileText(s.install + "\\vido32.exe") == "MZ Vantrell 6.0C", "the installation is unchanged");
        failures += s.Result();
    }
    return failures ? 1 : 0;
}

int WrongDirAndRunning()
{
    Scenario s("checks");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 0\n");
    fs::create_directories(s.root + "\\Empty");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.root + "\\Empty");
    s.Click(1);
    Box b = s.WaitBox();
    s.Screenshot("not-installed");
    s.Check(IsBox(b, kNotInstalled), "a wrong directory gives only 0xE003 (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    s.Check(s.WaitBox(800).hwnd == nullptr, "no further message");
    s.Check(s.FindProgress() == nullptr && s.EngineLog().empty(), "no progress window, no engine call");
    s.Check(TextOf(s.Control(1000)) == s.root + "\\Empty", "the field keeps the text as typed");

    // Vantrell running: the helper's window of class VessaFrame.
    char bin[MAX_PATH];
    GetModuleFileNameA(nullptr, bin, MAX_PATH);
    std::string helper = (fs::path(bin).parent_path() / "VessaFrame.exe").string();
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION vessa = {};
    CreateProcessA(helper.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &vessa);
    for (int i = 0; i < 200 && !FindWindowA("VessaFrame", nullptr); ++i)
        Sleep(25);
    SetForegroundWindow(s.Dialog());
    SetDir(s, s.install);
    s.Click(1);
    b = s.WaitBox();
    s.Screenshot("running");
    s.Check(IsBox(b, kRunning), "Vantrell running gives 0xE004");
    s.Check(GetDlgItem(b.hwnd, IDCANCEL) != nullptr, "with OK and Cancel");
    s.Answer(b, IDOK);
    b = s.WaitBox();
    s.Check(IsBox(b, kRunning), "OK with Vantrell still open asks again");
    PostMessageA(FindWindowA("VessaFrame", nullptr), WM_CLOSE, 0, 0);
    WaitForSingleObject(vessa.hProcess, 5000);
    s.Answer(b, IDOK);
    ExpectUpdated(s, true);
    s.Check(s.EngineLog().size() == 16, "the chain ran once, sixteen steps");
    s.Check(Joined(s.RunLog()) == "begin commit", "as one run, kept: " + Joined(s.RunLog()));
    CloseHandle(vessa.hProcess);
    CloseHandle(vessa.hThread);
    return s.Result();
}

bool BuildPatchFile(const std::string &oldDir, const std::string &newDir, const std::string &out)
{
    std::vector<uint8_t> bytes;
    BuildStats stats;
    std::string error;
    if (!BuildPatchFromDirectories(oldDir, newDir, bytes, stats, error, [](size_t, size_t, const std::string &) {}))
        return false;
    WriteFile(out, std::string(bytes.begin(), bytes.end()));
    return true;
}

int WholeUpdate(bool backup)
{
    Scenario s(backup ? "whole_update_backup" : "whole_update");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(true);
    // Three releases of a small installation; the chain's other steps belong
    // to other releases and do not apply.
    std::string program(6 << 20, '\0');
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>((i * 2654435761u) >> 13);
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
    fs::remove_all(s.install);
    fs::copy(s.root + "\\r6", s.install, fs::copy_options::recursive);
    const char *steps[] = {"k12lev", "k12all", "k12bas", "k12adv", "k23bas", "k23adv", "k34all", "k4x_k4", "k45all",
                           "k5fix",  "k56all", "k56adv", "k56bas", "k67adv", "k67bas", "k78a",   "levtab"};
    for (const char *step : steps)
        BuildPatchFile(s.root + "\\other", s.root + "\\other2", s.release + "\\" + step + ".rtp");
    BuildPatchFile(s.root + "\\r6", s.root + "\\r7", s.release + "\\k67all.rtp");
    BuildPatchFile(s.root + "\\r7", s.root + "\\r8", s.release + "\\k78b.rtp");
    std::vector<std::pair<std::string, std::string>> r8;
    for (auto &[path, content] : rel["r8"]) {
        std::string manifestPath = path;
        std::replace(manifestPath.begin(), manifestPath.end(), '\\', '/');
        r8.push_back({manifestPath, content});
    }
    WriteManifest(s.release + "\\r8base.vtm", "Vantrell", r8);
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    if (backup)
        PostMessageA(s.Control(1004), BM_CLICK, 0, 0);
    Sleep(200);
    s.Click(1);
    HWND progress = s.WaitWindow("#32770", "Updating ...", 10000);
    s.Screenshot("progress");
    s.Check(progress != nullptr, "the progress window opens");
    ExpectUpdated(s);
    for (auto &[path, content] : rel["r8"])
        s.Check(ReadFileText(s.install + "\\" + path) == content, path + " is in its Release 8 state");
    if (backup) {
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
    s.Check(s.FindProgress() != nullptr, "shown while the progress window is open");
    s.Answer(b, IDOK);
    b = s.WaitBox();
    s.Screenshot("not-successful");
    s.Check(IsBox(b, "The update was not successful."), "then the outcome");
    s.Check(s.FindProgress() == nullptr, "after the progress window has closed");
    s.Check(Joined(s.RunLog()) == "begin undo", "the run was put back before the outcome: " + Joined(s.RunLog()));
    s.Answer(b, IDOK);
    ExpectPutBack(s, InUse(s, "vido32.exe"), kCloseThatProgram);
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
    s.SetEngineScript("* 0\n");
    s.Click(1);
    ExpectUpdated(s, true);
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
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(s.pi.dwThreadId, &gti);
    s.Check(gti.hwndActive == progress, "the progress window is the active one");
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
    s.Check(s.EngineLog().size() == 17, "a second Update ran the whole chain");
    return s.Result();
}

HWND FileNameControl(HWND dialog)
{
    // The Explorer-style dialog's file name box: a combo box (cmb13) or an edit (edt1).
    HWND c = GetDlgItem(dialog, 0x47C);
    return c ? c : GetDlgItem(dialog, 0x480);
}

// Clicks Update with the field at the installation and waits for the outcome.
Box UpdateAndWait(Scenario &s, const char *shot)
{
    SetDir(s, s.install + "\\");
    Sleep(200);
    s.Click(1);
    Box b = s.WaitBox(60000);
    s.Screenshot(shot);
    return b;
}

// Checks the outcome "The Patch was not successful.", then that Vantrell
// was put back: the dialog stays with its entries, and the log says what
// the user saw.
void ExpectNotConfirmed(Scenario &s, const Box &b, const std::string &stopped, const std::string &remedy)
{
    s.Check(IsBox(b, "The Patch was not successful."), "\"The Patch was not successful.\" (saw \"" + b.text + "\")");
    s.Check(s.FindProgress() == nullptr, "the progress window has closed before the outcome");
    s.Answer(b, IDOK);
    ExpectPutBack(s, stopped, remedy);
    Sleep(300);
    s.Check(IsWindow(s.Dialog()) && TextOf(s.Control(1000)) == s.install + "\\", "the dialog stays with its entries");
    s.CheckLog("Shown to the user: \"The Patch was not successful.\"", "says what the user saw");
}

const char kDamaged[] =
    "The update files are damaged: a file of this update is missing, has been changed, or is not part of it.  "
    "Nothing was changed.  Please unpack the update again, into a new folder, and start VantrellPatch.exe from there.";

std::string DemoRelease(const Scenario &s, const std::string &edition, int release);

// Clicks Update on an update folder that is not as sealed: our message, the
// dialog stays, the installation as it was at `fromRelease`, no step run,
// and the log names what is wrong (`why`, from the file's name on).
void ExpectDamaged(Scenario &s, const std::string &edition, int fromRelease, const std::string &why, const char *shot)
{
    Box b = UpdateAndWait(s, shot);
    s.Check(IsBox(b, kDamaged + ReportIn(s)), "the update files are damaged (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    Sleep(300);
    s.Check(IsWindow(s.Dialog()), "the dialog stays");
    std::string diff = TreeDifference(DemoRelease(s, edition, fromRelease), s.install);
    s.Check(diff.empty(), "the installation is byte for byte as before" + diff);
    s.Check(!FileExists(s.install + "\\backup"), "no backup was made");
    s.Check(s.UpdateLog().find("Run:") == std::string::npos, "no run of the engine was begun");
    s.CheckLog("Update files damaged: " + why + " (result ", "names what is wrong");
    s.CheckLog("Shown to the user: \"" + std::string(kDamaged) + ReportIn(s) + "\"", "says what the user saw");
    s.Check(s.UpdateLog().find("  Row ") == std::string::npos, "no step ran");
}

// The demo release a scenario started from.
std::string DemoRelease(const Scenario &s, const std::string &edition, int release)
{
    return s.demo + "\\releases\\" + edition + "\\r" + std::to_string(release);
}

// After an update that was put back: the installation byte for byte as it
// was, and no backup of that update left.
void ExpectAsBefore(Scenario &s, const std::string &edition, int fromRelease)
{
    std::string diff = TreeDifference(DemoRelease(s, edition, fromRelease), s.install);
    s.Check(diff.empty(), "the installation is byte for byte as before the update" + diff);
    s.Check(!FileExists(s.install + "\\backup"), "no backup of the update is left");
    s.CheckLog("Run: undone: every file the update changed is put back as it was before it:\r\n",
               "says it was put back");
}

// A file of the installation held open by another program: the step that
// needs it fails, so the update is put back whole, and once the file is free
// a second Update completes it. `chainFails`: the file stops rows 17 and 18
// too, and the chain's own message comes first.
// The log's line for the release the installation was found at; when a file
// cannot be read (held by another program), the release it is closest to.
std::string FoundBefore(const std::string &edition, int release, bool exact = true)
{
    bool pro = edition == "pro";
    std::string line = "Found before the update: ";
    if (exact)
        return line + (pro ? "Vantrell Pro " : "Vantrell ") +
               (release == 6 ? "6.0C (release 6)" : "release " + std::to_string(release)) + ", every file as " +
               (pro ? "r8pro.vtm" : "r8base.vtm") + " has it";
    return line + (pro ? "Vantrell Pro (vidopro.dll is there)" : "Vantrell (no file that only Vantrell Pro has is there)") +
           ", closest to " + (release == 6 ? "6.0C (release 6" : "release " + std::to_string(release));
}

int HeldFileDuringUpdate(const char *name, int fromRelease, const std::string &file, const char *stepLine,
                         std::vector<std::string> findings, bool chainFails = false)
{
    Scenario s(name);
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", fromRelease))
        return s.Result();
    HeldFile held(s.install + "\\" + file);
    s.Check(held.Held(), file + " is held open by another program");
    if (!s.Launch())
        return s.Result();
    Box b = UpdateAndWait(s, chainFails ? "could-not-apply" : "not-successful");
    if (chainFails) {
        s.Check(IsBox(b, "Error:  Could not apply patch"), "the chain's own message (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        b = s.WaitBox(60000);
        s.Screenshot("not-successful");
        s.Check(IsBox(b, "The update was not successful."), "then the outcome (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        ExpectPutBack(s, InUse(s, file), kCloseThatProgram);
    } else {
        ExpectNotConfirmed(s, b, InUse(s, file), kCloseThatProgram);
    }
    // Once the other program lets go of it, every file can be compared.
    held.Release();
    ExpectAsBefore(s, "base", fromRelease);
    s.CheckLog(stepLine, "names the step and the engine's result");
    // The file's name comes from the engine's account (ordinal 2).
    s.CheckLog("          " + file + " is in use by another program\r\n", "names the file and why");
    s.CheckLog(FoundBefore("base", fromRelease, false), "names the edition and release found before the update");
    s.CheckLog(chainFails ? "Confirmation, where the steps stopped (before the update is put back): "
                          : "Confirmation: the installation is NOT Vantrell Release 8 (judged by r8base.vtm, the "
                            "edition found before the update)",
               "gives the confirmation's finding, what the steps had left");
    for (const std::string &f : findings)
        s.CheckLog("          " + f + "\r\n", "lists what is not Release 8");

    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(s.demo + "\\releases\\base\\r8", s.install).empty(),
            "the second Update made it Release 8 byte for byte" + TreeDifference(s.demo + "\\releases\\base\\r8", s.install));
    s.CheckLog("Confirmation: the installation is Vantrell Release 8, every file checked", "confirms it then");
    s.CheckLog("Run: kept.\r\n", "keeps the run");
    return s.Result();
}

int HeldLastStep()
{
    return HeldFileDuringUpdate("held_last_step", 6, "data\\levels.dat",
                                "  Row 19  levtab.rtp  result 43, FAILED: a file is in use by another program\r\n",
                                {"data\\levels.dat cannot be read", "data\\levels.idx is missing"});
}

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

// Waits up to 15 s for `text` in the update's log.
bool WaitForLog(Scenario &s, const std::string &text)
{
    for (int i = 0; i < 3000; ++i) {
        if (s.UpdateLog().find(text) != std::string::npos)
            return true;
        Sleep(5);
    }
    return false;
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
    ExpectAsBefore(s, "pro", 1);
    s.CheckLog("Cancelled by the user during row ", "says the user stopped it");
    s.CheckLog(FoundBefore("pro", 1), "names the edition and release found before the update");
    return s.Result();
}

// Starts an update of the installation and ends the updater the hard way
// once the log shows row `row`: the engine's run is left open.
void KillAfterRow(Scenario &s, int row)
{
    SetDir(s, s.install + "\\");
    Sleep(200);
    s.Click(1);
    char mark[16];
    std::snprintf(mark, sizeof mark, "  Row %2d  ", row);
    s.Check(WaitForLog(s, mark), std::string("row ") + std::to_string(row) + " has run");
    TerminateProcess(s.pi.hProcess, 9);
    s.Check(s.WaitForExit(5000), "the updater is gone");
    CloseHandle(s.pi.hProcess);
    CloseHandle(s.pi.hThread);
    s.pi = {};
}

// The updater ended by force in the middle of the chain, as by a crash: the
// next update puts the half-made one back first, says so, and then updates.
int KilledMidChain()
{
    Scenario s("killed_mid_chain");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1) || !s.Launch())
        return s.Result();
    KillAfterRow(s, 2);
    s.Check(!TreeDifference(DemoRelease(s, "base", 1), s.install).empty(), "it had changed files");

    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(DemoRelease(s, "base", 8), s.install).empty(),
            "Release 8 byte for byte" + TreeDifference(DemoRelease(s, "base", 8), s.install));
    std::string log = s.UpdateLog();
    size_t second = log.rfind("update started");
    s.Check(second != std::string::npos &&
                log.find("Run: begun, after an earlier update that was cut short was put back:\r\n", second) !=
                    std::string::npos,
            "the second report says the cut-short update was put back first");
    s.Check(second != std::string::npos &&
                log.find(FoundBefore("base", 1), second) != std::string::npos,
            "and what it then found");
    return s.Result();
}

// A run left open by an updater that was ended, whose kept copy of
// vido32.exe was then overwritten: the next update puts back the rest but
// never the planted program, and says which file it could not put back.
int KeptCopyChanged()
{
    Scenario s("kept_copy_changed");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1) || !s.Launch())
        return s.Result();
    KillAfterRow(s, 3);
    const std::string kept = s.install + "\\vido32.exe.vtrun~";
    s.Check(FileExists(kept), "the run kept the old vido32.exe");
    const std::string program = ReadFileText(s.install + "\\vido32.exe");
    WriteFile(kept, "planted program, not Vantrell");
    if (!s.Launch())
        return s.Result();
    Box b = UpdateAndWait(s, "kept_copy_changed");
    s.Check(b.text.find("An earlier update of Vantrell could not be put back completely: the copy the update kept of " +
                        s.install + "\\vido32.exe was changed by another program since") == 0,
            "names the file that could not be put back (saw \"" + b.text + "\")");
    s.Check(b.text.find("nothing was changed") == std::string::npos, "never says nothing was changed");
    s.Answer(b, IDOK);
    s.Check(ReadFileText(s.install + "\\vido32.exe") == program, "the planted program never takes its place");
    s.Check(ReadFileText(s.install + "\\vessa32.dll") == ReadFileText(DemoRelease(s, "base", 1) + "\\vessa32.dll"),
            "the rest is put back");
    s.CheckLog("result 60", "the log gives the engine's result");
    return s.Result();
}

// A genuine run journal copied aside from an update that was cut short and
// put back, with a planted kept copy, after a later update reached Release
// 8: the next update refuses it, and nothing of the installation changes.
int JournalReplayed()
{
    Scenario s("journal_replayed");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1) || !s.Launch())
        return s.Result();
    KillAfterRow(s, 3);
    const std::string journal = s.install + "\\.vtpatch.run";
    const std::string stolen = ReadFileText(journal);
    s.Check(!stolen.empty(), "the run's journal was there");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s);
    const std::string release8 = DemoRelease(s, "base", 8);
    s.Check(TreeDifference(release8, s.install).empty(), "Release 8" + TreeDifference(release8, s.install));
    WriteFile(s.install + "\\game1.sav", "the user's saved game");
    WriteFile(journal, stolen);
    WriteFile(s.install + "\\vido32.exe.vtrun~", "planted program, not Vantrell");
    if (!s.Launch())
        return s.Result();
    Box b = UpdateAndWait(s, "journal_replayed");
    s.Check(IsBox(b, "The update could not start: A record of an earlier update in the Vantrell directory "
                     "(.vtpatch.run) is damaged, or was not written by the last update of this folder on this "
                     "computer: the update never acts on it.  Nothing was changed.  If no update of Vantrell was cut "
                     "short on this computer, delete that file, then click Update again; otherwise send "
                     "VantrellPatch.log when you ask for help." + ReportIn(s)),
            "says the update could not start, why and what to do (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    s.Check(ReadFileText(s.install + "\\vido32.exe") == ReadFileText(release8 + "\\vido32.exe"),
            "vido32.exe is still Release 8's");
    s.Check(ReadFileText(s.install + "\\game1.sav") == "the user's saved game", "the saved game stays");
    s.Check(FileExists(s.install + "\\data\\levels.idx"), "the files Release 8 added stay");
    s.CheckLog("result 59", "the log gives the engine's result");
    return s.Result();
}

// After an update that was put back, a retry with Backup ticked backs up the
// 6.0C files: the installation is 6.0C again, not half way.
int BackupAfterFailure()
{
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

int MissingPatchFile()
{
    Scenario s("missing_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    // Taken out of the release after its seal: the update files are damaged.
    s.Seal();
    std::string aside = s.root + "\\levtab.rtp";
    fs::rename(s.release + "\\levtab.rtp", aside);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "levtab.rtp is missing or cannot be read", "damaged-missing-patch");

    fs::rename(aside, s.release + "\\levtab.rtp");
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(s.demo + "\\releases\\base\\r8", s.install).empty(), "Release 8 byte for byte");
    return s.Result();
}

// What an attacker would put in place of k78b.rtp: a valid patch from the
// base edition's Release 7 to Release 8 that also installs evil.dll, at
// `path` (k78b.rtp itself when empty).
void PlantEvilPatch(Scenario &s, std::string path = std::string())
{
    std::string evil = s.root + "\\r8-evil";
    fs::copy(DemoRelease(s, "base", 8), evil, fs::copy_options::recursive);
    WriteFile(evil + "\\evil.dll", "MZ evil");
    const bool placed = path.empty();
    if (placed)
        path = s.release + "\\k78b.rtp";
    s.Check(BuildPatchFile(DemoRelease(s, "base", 7), evil, path),
            placed ? "a valid patch from Release 7 to Release 8 and evil.dll takes k78b.rtp's place"
                   : "a valid patch from Release 7 to Release 8 and evil.dll, beside the release");
}

// The update folder changed after the release was sealed: a file swapped
// for a valid patch that adds a DLL, a manifest that would confirm the
// release found, another engine, no seal. Each time the user is told the
// update files are damaged, nothing of the installation changes, no step
// runs and the log names the file.
int SealSwappedPatch()
{
    Scenario s("seal_swapped_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    s.Seal();
    PlantEvilPatch(s);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 7, "k78b.rtp: the file is not as the release seal lists it", "damaged-patch");
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    return s.Result();
}

int SealSwappedManifest()
{
    Scenario s("seal_swapped_manifest");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    // By this manifest the installation as it is would be Release 8.
    WriteManifest(s.release + "\\r8base.vtm", "Vantrell", {{"vido32.exe", ReadFileText(s.install + "\\vido32.exe")}});
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "r8base.vtm: the file is not as the release seal lists it", "damaged-manifest");
    return s.Result();
}

int SealSwappedEngine()
{
    Scenario s("seal_swapped_engine");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    fs::copy_file(fs::path(self).parent_path() / "testengine" / "PATCHW32.dll", s.release + "\\PATCHW32.dll",
                  fs::copy_options::overwrite_existing);
    s.SetEngineScript("* 0\n");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "PATCHW32.dll: the file is not as the release seal lists it", "damaged-engine");
    s.Check(s.EngineLog().empty() && s.RunLog().empty(), "the other engine was never called");
    return s.Result();
}

int SealMissing()
{
    Scenario s("seal_missing");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    fs::remove(s.release + "\\release.sig");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "release.sig is missing or cannot be read", "damaged-no-seal");
    return s.Result();
}

// A patch cut short, and seals an attacker could make: one signed by a key
// of their own over the files as they are, one of another release.
int SealTruncatedPatch()
{
    Scenario s("seal_truncated_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    fs::resize_file(s.release + "\\k67all.rtp", fs::file_size(s.release + "\\k67all.rtp") / 2);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "k67all.rtp: the file is not as the release seal lists it", "damaged-truncated");
    return s.Result();
}

int SealOtherKey()
{
    Scenario s("seal_other_key");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    PlantEvilPatch(s);
    s.Seal("VantrellPatch-R8", Scenario::SealKey::kOther);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 7, "release.sig: the release seal is not signed by the release's key", "damaged-other-key");
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    return s.Result();
}

int SealOtherRelease()
{
    Scenario s("seal_other_release");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal("VantrellPatch-R7");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "release.sig: the release seal is of another release", "damaged-other-release");
    return s.Result();
}

// Gives release\`file` a second name from Linux, starts the update and, once
// its steps have begun (every file checked and held), holds the updater
// still while a Linux process, which sharing modes do not bind, writes
// `replacement` (beside the release folder) into it through that name; the
// log must not have `notYet` by then. False when the updater did not start.
bool RewriteOnceChecked(Scenario &s, const std::string &file, const std::string &replacement,
                        const std::string &notYet, const std::string &notYetWhy)
{
    const std::string link = file.substr(0, file.rfind('.')) + "-link" + file.substr(file.rfind('.'));
    s.Check(FromLinux(s.root, "ln release/" + file + " " + link), "a second name of " + file + ", made from Linux");
    if (!s.Launch())
        return false;
    SetDir(s, s.install + "\\");
    Sleep(200);
    s.Click(1);
    s.Check(WaitForLog(s, "Steps, a line for every row of the chain"), "the update has checked its files and begun its steps");
    SuspendedProcess still(s.pi.dwProcessId);
    s.Check(still.Suspended(), "the updater is held still");
    s.Check(s.UpdateLog().find(notYet) == std::string::npos, notYetWhy);
    s.Check(FromLinux(s.root, "cat " + replacement + " > " + link), "a Linux process rewrites " + file + " through it");
    s.Check(ReadFileText(s.release + "\\" + file) == ReadFileText(s.root + "\\" + replacement),
            file + " is now " + replacement + "'s bytes");
    return true;
}

// The attack on k78b.rtp that holding it cannot stop: once the updater has
// checked and holds every file, a program that sharing modes do not bind
// (under Wine, any Linux process) rewrites k78b.rtp through a second name of
// the file, a hard link, before its step: with a valid patch from Release 7
// to Release 8 that adds evil.dll. The engine, handed the hash the seal
// lists, uses none of it: the update fails and is put back, the user is not
// told it is updated, and the log names the patch.
int SealPatchRewrittenAfterCheck()
{
    Scenario s("seal_patch_rewritten_after_check");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1))
        return s.Result();
    s.Seal();
    PlantEvilPatch(s, s.root + "\\evil.rtp");
    // Long before row 17.
    if (!RewriteOnceChecked(s, "k78b.rtp", "evil.rtp", "  Row 17  ", "before row 17"))
        return s.Result();
    Box b = s.WaitBox(120000);
    s.Screenshot("could-not-apply");
    s.Check(IsBox(b, "Error:  Could not apply patch"), "the chain's own message (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    b = s.WaitBox(60000);
    s.Check(IsBox(b, "The update was not successful."), "then the outcome (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    ExpectPutBack(s, "The update file k78b.rtp changed while the update was using it.",
                  "Unpack the update again, into a new folder, and start VantrellPatch.exe from there.");
    ExpectAsBefore(s, "base", 1);
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    s.CheckLog("  Row 17  k78b.rtp    result 62, FAILED: the patch file changed after it was checked\r\n"
               "          the patch file k78b.rtp changed after the update checked it against the release seal; the "
               "step used none of it\r\n",
               "names the patch and why its step failed");
    s.Check(s.UpdateLog().find("Vantrell is updated!") == std::string::npos, "the user is not told it is updated");
    return s.Result();
}

// The manifests are judged by the bytes the updater checked, whatever their
// files hold later: once the update has checked and holds them, a Linux
// process rewrites r8base.vtm through a hard link, before the confirmation,
// with a manifest by which Release 8 is not Release 8. The update is
// confirmed all the same.
int SealManifestRewrittenAfterCheck()
{
    Scenario s("seal_manifest_rewritten_after_check");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    s.Seal();
    WriteManifest(s.root + "\\other.vtm", "Vantrell", {{"vido32.exe", "MZ not Release 8"}});
    if (!RewriteOnceChecked(s, "r8base.vtm", "other.vtm", "Confirmation:", "before the confirmation"))
        return s.Result();
    ExpectUpdated(s);
    std::string diff = TreeDifference(DemoRelease(s, "base", 8), s.install);
    s.Check(diff.empty(), "Release 8 byte for byte" + diff);
    s.CheckLog("Confirmation: the installation is Vantrell Release 8, every file checked", "confirms it");
    return s.Result();
}

// While a step runs, another program tries to change its patch file in
// place, to rename it, to delete it, to move the update folder or the folder
// it is in away: the updater holds them, so every try fails and the engine
// reads what was checked.
int SealHeldDuringStep()
{
    Scenario s("seal_held_during_step");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("k12lev 0 tamper\nk78b 0 tamper\n* 0\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s, true);
    std::string log = ReadFileText(s.root + "\\engine.log");
    for (const char *step : {"k12lev", "k78b"}) {
        std::string line = std::string("tamper:") + step + ".rtp\twrite=denied\trename=denied\tdelete=denied\tfolder=denied\tparent=denied\n";
        s.Check(log.find(line) != std::string::npos, std::string("every try to swap ") + step + ".rtp was denied");
        s.Check(ReadFileText(s.release + "\\" + step + ".rtp") == std::string("test patch ") + step,
                std::string(step) + ".rtp is as sealed");
    }
    // Each step's call came right after the hash the seal lists for its
    // patch file (export ordinal 5).
    int calls = 0, bound = 0;
    std::string expected;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 7, "expect:") == 0) {
            expected = line.substr(7);
        } else if (line.compare(0, 4, "run:") != 0 && line.compare(0, 7, "tamper:") != 0) {
            ++calls;
            const std::string file = line.substr(1, line.find('"', 1) - 1);
            const std::string sealed = ReadFileText(s.release + "\\" + file);
            bound += expected == file + "\t" + ToHex(Sha256Of(sealed.data(), sealed.size()));
            expected.clear();
        }
    }
    s.Check(calls > 0 && bound == calls, "each of the " + std::to_string(calls) +
                                              " steps was handed its patch file's sealed hash first (" +
                                              std::to_string(bound) + " were)");
    if (log.find("tamper:") == std::string::npos || log.find("=done") != std::string::npos || bound != calls)
        std::printf("---- engine.log ----\n%s---- end ----\n", log.c_str());
    return s.Result();
}

// A DLL of each name the updater loads once it runs (the engine's imports
// among them) planted in the release folder and in the folder the updater is
// started from, after the seal, with Wine taking what it finds there as
// Windows would: none is loaded, and the update goes on to Release 8. The
// updater's own imports must be known DLLs, which Windows never looks for in
// a folder (Wine has no known DLLs and would take them from there).
int PlantedDlls()
{
    int failures = 0;
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string bin = fs::path(self).parent_path().string();
    const std::vector<std::string> updater = ImportedDlls(bin + "\\VantrellPatch.exe");
    auto imported = [&](const std::string &name) { return std::find(updater.begin(), updater.end(), name) != updater.end(); };
    std::vector<std::string> names = updater;
    for (const std::string &name : ImportedDlls(bin + "\\PATCHW32.dll"))
        names.push_back(name);
    for (const LaterLoadedDll &later : kLaterLoadedDlls)
        names.push_back(later.name);
    {
        Scenario s("planted_dlls");
        s.Check(imported("kernel32.dll"), "the updater's imports are read");
        for (const std::string &name : updater)
            s.Check(IsKnownDll(name), "the updater imports " + name + ", a known DLL");
        failures += s.Result();
    }
    // Every other name once.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string &name) { return imported(name) && IsKnownDll(name); }),
                names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &name : names) {
        Scenario s("planted_" + name.substr(0, name.rfind('.')));
        SetRegisteredPath(nullptr);
        if (!s.PrepareDemo("base", 7)) {
            failures += s.Result();
            continue;
        }
        s.Seal();
        const std::string elsewhere = s.root + "\\elsewhere";
        s.Check(PlantDll(bin, s.release, name) && PlantDll(bin, elsewhere, name),
                name + " is planted in the release folder and in the current directory");
        PreferFoundDll prefer("VantrellPatch.exe", name);
        s.Check(prefer.Set(), "Wine takes a " + name + " it finds on the search path");
        if (s.Launch(elsewhere)) {
            SetDir(s, s.install + "\\");
            s.Click(1);
            ExpectUpdated(s);
            std::string diff = TreeDifference(DemoRelease(s, "base", 8), s.install);
            s.Check(diff.empty(), "Release 8 byte for byte" + diff);
        }
        DWORD code = 0;
        s.WaitForExit(5000);
        GetExitCodeProcess(s.pi.hProcess, &code);
        s.Check(code != PLANTED_DLL_EXIT, "the planted " + name + " was never loaded");
        failures += s.Result();
    }
    return failures ? 1 : 0;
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
    s.Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY), "it stays read-only");
    s.CheckLog("  Row 19  levtab.rtp  result 0, changed 2 files\r\n", "shows its step as a success");
    return s.Result();
}

// Started with another current directory, as from a command prompt or a
// shortcut with another "Start in": the patch files are still found.
int OtherCurrentDirectory()
{
    Scenario s("other_cwd");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("pro", 1))
        return s.Result();
    std::string elsewhere = s.root + "\\elsewhere";
    fs::create_directories(elsewhere);
    if (!s.Launch(elsewhere))
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(s.demo + "\\releases\\pro\\r8", s.install).empty(), "Pro Release 8 byte for byte");
    s.CheckLog("Confirmation: the installation is Vantrell Pro Release 8, every file checked", "confirms it");
    return s.Result();
}

// Browse to a folder whose name this Western system's code page cannot hold:
// the field gets its short name, and the update works there.
int CyrillicFolder()
{
    Scenario s("cyrillic_folder");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 0\n");
    const std::wstring folder = std::wstring(s.root.begin(), s.root.end()) + L"\\\x0418\x0433\x0440\x044b";
    fs::create_directories(fs::path(folder));
    fs::rename(s.install, fs::path(folder) / L"Vantrell");
    const std::wstring program = folder + L"\\Vantrell\\vido32.exe";
    if (!s.Launch())
        return s.Result();
    s.Click(1001);
    HWND fd = s.WaitWindow("#32770", "Where is Vantrell?", 10000);
    s.Check(fd != nullptr, "the file dialog opens");
    SendMessageW(FileNameControl(fd), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(program.c_str()));
    s.Screenshot("file-dialog");
    PostMessageA(GetDlgItem(fd, IDOK), BM_CLICK, 0, 0);
    Sleep(800);
    s.Screenshot("short-name");
    std::string field = TextOf(s.Control(1000));
    s.Check(field.find('?') == std::string::npos && !field.empty() && field.back() == '\\',
            "the field holds a directory without question marks: " + field);
    s.Check(GetFileAttributesA((field + "vido32.exe").c_str()) != INVALID_FILE_ATTRIBUTES,
            "which names the folder where vido32.exe is");
    s.Click(1);
    ExpectUpdated(s);
    auto log = s.EngineLog();
    s.Check(!log.empty() && log[0].find("\" \"" + field.substr(0, field.size() - 1) + "\" ") != std::string::npos,
            "the engine got that directory");
    s.Check(fs::exists(fs::path(folder) / L"Vantrell" / L"VantrellPatch.log"), "the log is in the installation");
    return s.Result();
}

// Another update holds the installation: one message, and nothing else
// happens.
int RunBusy()
{
    Scenario s("run_busy");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("run:begin 51\n* 0\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install);
    s.Click(1);
    Box b = s.WaitBox();
    s.Screenshot("busy");
    s.Check(IsBox(b, kOtherUpdateRunning), "another update is running (saw \"" + b.text + "\")");
    s.Check(s.FindProgress() == nullptr, "no progress window");
    s.Answer(b, IDOK);
    s.Check(s.WaitBox(800).hwnd == nullptr, "no further message");
    s.Check(s.EngineLog().empty(), "no step ran");
    s.Check(Joined(s.RunLog()) == "begin", "the run was only asked for: " + Joined(s.RunLog()));
    s.Check(!FileExists(s.install + "\\VantrellPatch.log"), "the other update's log is left alone");
    s.Check(ReadFileText(s.install + "\\vido32.exe") == "MZ Vantrell 6.0C", "the installation is unchanged");
    s.Check(IsWindow(s.Dialog()) && TextOf(s.Control(1000)) == s.install, "the dialog stays with its entries");
    return s.Result();
}

// The run's other ways, each as the user sees it: the outcome, then the
// update's word on what was put back.
int RunOutcomes()
{
    int failures = 0;
    auto dir = [](const char *name) { return std::string("C:\\vt-ui\\") + name + "\\Vantrell\\"; };
    auto report = [&](const char *name) { return "  The report of this update is in " + dir(name) + "VantrellPatch.log."; };
    const std::string held = dir("run_undo_pending") + "data\\levels.dat";
    const std::string program = dir("run_begin_pending") + "vido32.exe";
    const std::string tempLog = "C:\\vt-ui\\run_log_elsewhere\\temp\\VantrellPatch.log";
    const std::string added = dir("run_undo_kept") + "data\\maps\\m3.map";
    const std::string putBack = std::string("  ") + kPutBack;
    const struct {
        const char *name;
        std::string script;
        bool confirmed;       // the manifest is the installation's
        bool logElsewhere;    // a folder stands at the installation log's name
        std::vector<std::string> boxes;
        std::string runs;
    } cases[] = {
        {"run_not_confirmed", "* 0\nrun:undo 0 restored vido32.exe\n", false, false,
         {"The Patch was not successful.",
          "After the steps, " + dir("run_not_confirmed") +
              "vido32.exe is not the file of Release 8: it was changed by hand or by another program." + putBack +
              "  Reinstall Vantrell (or put back that file from your own copy), then run this update again." +
              report("run_not_confirmed")},
         "begin undo"},
        {"run_commit_fails", "* 0\nrun:commit 41\n", true, false,
         {"The Patch was not successful.",
          "A file of Vantrell could not be read or written." + putBack +
              "  Check the disk for errors (in its Properties, Tools, Check), then click Update again." +
              report("run_commit_fails")},
         "begin commit undo"},
        {"run_undo_pending",
         "* 43 fail:43:data\\levels.dat\nrun:undo 53 restored vido32.exe|unfinished data\\levels.dat\n", true,
         false,
         {"Error:  Could not apply patch", "The update was not successful.",
          held + " is in use by another program.  Vantrell could not be put back completely as it was before the "
                 "update: the file " + held +
              " is in use by another program.  Close that program, then click Update again: the update first "
              "finishes putting Vantrell back." + report("run_undo_pending")},
         "begin undo"},
        {"run_undo_kept", "* 43 fail:43:vido32.exe\nrun:undo 0 restored vido32.exe|kept data\\maps\\m3.map\n", true,
         false,
         {"Error:  Could not apply patch", "The update was not successful.",
          dir("run_undo_kept") + "vido32.exe is in use by another program.  Vantrell was put back as it was before "
                                 "the update, except for the file " + added +
              ": the update had added it, and another program has changed it since, so it was left where it is.  "
              "Close that program, then click Update again." + report("run_undo_kept")},
         "begin undo"},
        {"run_begin_pending", "run:begin 53 unfinished vido32.exe\n", true, false,
         {"An earlier update of Vantrell that was cut short could not yet be put back completely: the file " +
          program + " is in use by another program.  Close that program, then click Update again." +
          report("run_begin_pending")},
         "begin"},
        {"run_log_elsewhere", "run:begin 49\n", true, true,
         {"The update could not start: Windows denied the update access to the Vantrell directory " +
          dir("run_log_elsewhere") +
          ".  Nothing was changed.  The folder may be read-only, or a program or a policy may block writing there.  "
          "Clear \"Read-only\" in its Properties, or start VantrellPatch.exe as administrator (right-click it, then "
          "\"Run as administrator\"), then click Update again.  The report of this update could not be written in "
          "your Vantrell directory; it is in " + tempLog + "."},
         "begin"},
    };
    for (const auto &c : cases) {
        Scenario s(c.name);
        SetRegisteredPath(nullptr);
        s.PrepareRelease(false);
        if (!c.confirmed)
            WriteManifest(s.release + "\\r8base.vtm", "Vantrell", {{"vido32.exe", "MZ Vantrell 8"}});
        s.SetEngineScript(c.script);
        if (c.logElsewhere) {
            fs::create_directories(s.install + "\\VantrellPatch.log");
            fs::create_directories(s.root + "\\temp");
            SetEnvironmentVariableA("TMP", (s.root + "\\temp").c_str());
        }
        if (s.Launch()) {
            SetDir(s, s.install);
            s.Click(1);
            for (size_t i = 0; i < c.boxes.size(); ++i) {
                Box b = s.WaitBox(20000);
                s.Screenshot("box");
                s.Check(IsBox(b, c.boxes[i]), "box " + std::to_string(i + 1) + " says \"" + c.boxes[i] + "\" (saw \"" +
                                                  b.text + "\")");
                if (i == c.boxes.size() - 1)
                    s.Check(Joined(s.RunLog()) == c.runs, "the run: " + Joined(s.RunLog()));
                s.Answer(b, IDOK);
            }
            s.Check(s.WaitBox(800).hwnd == nullptr, "and nothing more");
            std::string log = ReadFileText(c.logElsewhere ? tempLog : s.install + "\\VantrellPatch.log");
            s.Check(log.find("Shown to the user: \"" + c.boxes.back() + "\"\r\n") != std::string::npos,
                    "says what the user was told last");
            s.Click(2);
            s.WaitForExit(5000);
        }
        SetEnvironmentVariableA("TMP", nullptr);
        failures += s.Result();
    }
    return failures ? 1 : 0;
}

// Two updaters started at once: one opens its dialog, the other says an
// update is already running and ends; the first goes on to update.
int TwoUpdaters()
{
    Scenario first("two_updaters");
    SetRegisteredPath(nullptr);
    first.PrepareRelease(false);
    first.SetEngineScript("* 0\n");
    Scenario second("two_updaters_second", first.release);
    if (!first.Check(first.Start() && second.Start(), "both updaters start"))
        return first.Result();
    // Whichever got there first has the dialog.
    Scenario *with = nullptr, *without = nullptr;
    for (int i = 0; i < 750 && with == nullptr; ++i) {
        if (first.WaitDialog(0))
            with = &first, without = &second;
        else if (second.WaitDialog(0))
            with = &second, without = &first;
        else
            Sleep(20);
    }
    if (!first.Check(with != nullptr, "one of them opens the update dialog"))
        return first.Result();
    Box b = without->WaitBox(15000);
    first.Screenshot("already-running");
    first.Check(IsBox(b, kAlreadyRunning), "the other says an update is running (saw \"" + b.text + "\")");
    first.Check(without->WaitWindow("#32770", "Vantrell", 0) == nullptr, "and opens no dialog");
    without->Answer(b, IDOK);
    first.Check(without->WaitForExit(5000), "and ends");
    first.Check(IsWindow(with->Dialog()), "the first goes on");
    SendMessageA(with->Control(1000), WM_SETTEXT, 0, (LPARAM)first.install.c_str());
    with->Click(1);
    Box done = with->WaitBox(30000);
    first.Screenshot("updated");
    first.Check(IsBox(done, "Vantrell is updated!"), "and updates (saw \"" + done.text + "\")");
    with->Answer(done, IDOK);
    first.Check(with->WaitForExit(5000), "then ends");
    first.Check(Joined(first.RunLog()) == "begin commit", "one run, kept: " + Joined(first.RunLog()));
    return first.Result();
}

// The registered installation in a folder whose name this Western system's
// code page cannot hold: read wide, proposed by its short name, and updated
// there.
int CyrillicRegistry()
{
    Scenario s("cyrillic_registry");
    s.PrepareRelease(false);
    s.SetEngineScript("* 0\n");
    const std::wstring folder = std::wstring(s.root.begin(), s.root.end()) + L"\\\x0418\x0433\x0440\x044b";
    fs::create_directories(fs::path(folder));
    fs::rename(s.install, fs::path(folder) / L"Vantrell");
    SetRegisteredPathW(L"\"" + folder + L"\\Vantrell\\vido32.exe\"");
    if (!s.Launch())
        return s.Result();
    Sleep(300);
    s.Screenshot("short-name");
    std::string field = TextOf(s.Control(1000));
    s.Check(field.find('?') == std::string::npos && !field.empty() && field.back() == '\\',
            "the field holds a directory without question marks: " + field);
    s.Check(GetFileAttributesA((field + "vido32.exe").c_str()) != INVALID_FILE_ATTRIBUTES,
            "which names the folder where vido32.exe is");
    s.Click(1);
    ExpectUpdated(s, true);
    auto log = s.EngineLog();
    s.Check(!log.empty() && log[0].find("\" \"" + field.substr(0, field.size() - 1) + "\" ") != std::string::npos,
            "the engine got that directory");
    s.Check(fs::exists(fs::path(folder) / L"Vantrell" / L"VantrellPatch.log"), "the log is in the installation");
    SetRegisteredPath(nullptr);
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
    s.Check(s.EngineLog().size() == 16, "a second Update during the chain started no second chain");
    return s.Result();
}


int Browse()
{
    Scenario s("browse");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 0\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1001);
    HWND fd = s.WaitWindow("#32770", "Where is Vantrell?", 10000);
    s.Screenshot("file-dialog");
    s.Check(fd != nullptr, "the file dialog opens with the title \"Where is Vantrell?\"");
    s.Check(TextOf(FileNameControl(fd)) == "vido32.exe", "\"vido32.exe\" in its name field");
    PostMessageA(GetDlgItem(fd, IDCANCEL), BM_CLICK, 0, 0);
    Sleep(500);
    s.Check(TextOf(s.Control(1000)) == s.install + "\\", "cancelling changes nothing");

    // Confirmed: the name alone resolves in the initial directory, which is
    // the field's directory.
    SetDir(s, s.install + "\\");
    s.Click(1001);
    fd = s.WaitWindow("#32770", "Where is Vantrell?", 10000);
    PostMessageA(GetDlgItem(fd, IDOK), BM_CLICK, 0, 0);
    Sleep(700);
    s.Check(TextOf(s.Control(1000)) == s.install + "\\", "confirming sets the file's directory with its backslash");
    s.Click(1);
    ExpectUpdated(s);
    auto log = s.EngineLog();
    s.Check(!log.empty() && log[0].substr(log[0].rfind('\t') + 1) == s.release,
            "the current directory is the release folder still");
    return s.Result();
}

int MoreInfoAndReadme()
{
    Scenario s("more_info_readme");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    if (!s.Launch())
        return s.Result();
    s.Click(1002);
    Box b = s.WaitBox();
    s.Screenshot("more-info");
    s.Check(IsBox(b, kMoreInfo), "the More Info text exactly");
    s.Answer(b, IDOK);

    s.Click(3);
    HWND editor = nullptr;
    for (int i = 0; i < 300 && editor == nullptr; ++i) {
        editor = FindWindowA("Notepad", nullptr);
        Sleep(50);
    }
    Sleep(500);
    s.Screenshot("readme");
    s.Check(editor != nullptr, "the editor opens");
    if (editor) {
        std::string shown = TextOf(FindWindowExA(editor, nullptr, "Edit", nullptr));
        s.Check(shown == ReadFileText(s.release + "\\readme.txt"), "it shows the readme beside the updater");
        PostMessageA(editor, WM_CLOSE, 0, 0);
    }
    s.Check(IsWindow(s.Dialog()), "the dialog stays open");
    s.Click(2);
    s.WaitForExit(5000);
    return s.Result();
}

// Cancel, not Update, is the default button: Enter in the directory field
// cancels; Enter on a push button gives that button's command.
int EnterKey()
{
    int failures = 0;
    // Keys go to the control with the focus, which Tab moves as for a
    // person: from Readme, three Tabs reach the field and six More Info.
    const struct {
        int tabs;
        bool ends;
    } cases[] = {{3, true}, {6, false}};
    for (const auto &c : cases) {
        Scenario s(c.ends ? "enter_in_field" : "enter_on_button");
        SetRegisteredPath(nullptr);
        s.PrepareRelease(false);
        if (!s.Launch()) {
            ++failures;
            continue;
        }
        auto key = [&](WPARAM vk) {
            GUITHREADINFO gti = {};
            gti.cbSize = sizeof gti;
            GetGUIThreadInfo(s.pi.dwThreadId, &gti);
            PostMessageA(gti.hwndFocus, WM_KEYDOWN, vk, 1);
            PostMessageA(gti.hwndFocus, WM_KEYUP, vk, 0xC0000001);
            Sleep(150);
        };
        for (int i = 0; i < c.tabs; ++i)
            key(VK_TAB);
        GUITHREADINFO gti = {};
        gti.cbSize = sizeof gti;
        GetGUIThreadInfo(s.pi.dwThreadId, &gti);
        s.Check(gti.hwndFocus == s.Control(c.ends ? 1000 : 1002), "Tab moves the focus in the template's order");
        key(VK_RETURN);
        if (c.ends) {
            s.Check(s.WaitForExit(5000), "Enter in the directory field gives Cancel and ends the program");
        } else {
            Box b = s.WaitBox();
            s.Check(IsBox(b, kMoreInfo), "Enter on More Info gives its command");
            s.Answer(b, IDOK);
            s.Click(2);
            s.WaitForExit(5000);
        }
        s.Check(s.EngineLog().empty(), "nothing was patched");
        failures += s.Result();
    }
    return failures ? 1 : 0;
}

// The engine is bound from the updater's own folder only: a PATCHW32.dll in
// the current directory is never loaded, and a missing one is reported.
int MissingEngine()
{
    Scenario s("missing_engine");
    s.PrepareRelease(false);
    std::string planted = s.root + "\\downloads";
    fs::create_directories(planted);
    fs::rename(s.release + "\\PATCHW32.dll", planted + "\\PATCHW32.dll");
    s.Seal();
    std::string exe = s.release + "\\VantrellPatch.exe";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    s.Check(CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, planted.c_str(), &si, &s.pi),
            "the updater starts with a planted engine in its current directory");
    Box b = s.WaitBox(15000);
    s.Screenshot("missing-engine");
    s.Check(b.text.find("PATCHW32.dll") != std::string::npos, "it reports the missing engine (saw \"" + b.text + "\")");
    s.Check(s.WaitWindow("#32770", "Vantrell", 0) == nullptr, "the update dialog does not open");
    s.Answer(b, IDOK);
    s.Check(s.WaitForExit(5000), "the program ends");
    s.Check(s.EngineLog().empty(), "the planted engine was never called");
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
    DWORD elapsed = GetTickCount() - start;
    s.Screenshot("outcome");
    std::printf("After %.1f s it shows the message \"%s\"\n", elapsed / 1000.0, done.text.c_str());
    s.Check(IsBox(done, "Vantrell is updated!"), "\"Vantrell is updated!\" was shown");
    s.Answer(done, IDOK);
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

}  // namespace

const char kReinstall[] = "Reinstall Vantrell (or put back that file from your own copy), then run this update again.";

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

int main(int argc, char **argv)
{
    if (argc >= 3 && std::string(argv[1]) == "demo")
        return Demo(argv[2], argc >= 4 && std::string(argv[3]) == "--backup");
    const std::map<std::string, std::function<int()>> scenarios = {
        {"startup_default", StartupDefault},
        {"startup_registry", StartupRegistry},
        {"close_ways", CloseWays},
        {"checks", WrongDirAndRunning},
        {"whole_update", [] { return WholeUpdate(false); }},
        {"whole_update_backup", [] { return WholeUpdate(true); }},
        {"failing_chain", FailingChain},
        {"cancel_step", CancelDuringStep},
        {"click_during_chain", ClickDuringChain},
        {"browse", Browse},
        {"more_info_readme", MoreInfoAndReadme},
        {"missing_engine", MissingEngine},
        {"enter_key", EnterKey},
        {"held_last_step", HeldLastStep},
        {"held_early_step", HeldEarlyStep},
        {"missing_patch", MissingPatchFile},
        {"read_only_file", ReadOnlyFile},
        {"other_cwd", OtherCurrentDirectory},
        {"cyrillic_folder", CyrillicFolder},
        {"cyrillic_registry", CyrillicRegistry},
        {"run_busy", RunBusy},
        {"run_outcomes", RunOutcomes},
        {"two_updaters", TwoUpdaters},
        {"two_updaters_in_front", TwoUpdatersInFront},
        {"lock_held_by_other_program", LockHeldByOtherProgram},
        {"wait_cursor", WaitCursorAfterUpdate},
        {"held_late_step", HeldLateStep},
        {"cancel_real_chain", CancelRealChain},
        {"backup_after_failure", BackupAfterFailure},
        {"backup_exists", BackupExists},
        {"killed_mid_chain", KilledMidChain},
        {"kept_copy_changed", KeptCopyChanged},
        {"journal_replayed", JournalReplayed},
        {"log_through_link", LogThroughLink},
        {"seal_swapped_patch", SealSwappedPatch},
        {"seal_swapped_manifest", SealSwappedManifest},
        {"seal_swapped_engine", SealSwappedEngine},
        {"seal_missing", SealMissing},
        {"seal_truncated_patch", SealTruncatedPatch},
        {"seal_other_key", SealOtherKey},
        {"seal_other_release", SealOtherRelease},
        {"seal_held_during_step", SealHeldDuringStep},
        {"planted_dlls", PlantedDlls},
        {"seal_patch_rewritten_after_check", SealPatchRewrittenAfterCheck},
        {"seal_manifest_rewritten_after_check", SealManifestRewrittenAfterCheck},
        {"hand_changed_file", HandChangedFile},
        {"read_only_folder", ReadOnlyFolder},
        {"backup_names_used_up", BackupNamesUsedUp},
        {"failure_after_failure", FailureAfterFailure},
        {"log_nowhere", LogNowhere},
        {"patch_file_held", PatchFileHeld},
        {"journal_key_lost", JournalKeyLost},
        {"disk_full", DiskFull},
        {"log_rows_base_6c", LogRowsBase6},
        {"log_rows_base_r8", LogRowsBase8},
        {"log_rows_pro_r3", LogRowsPro3},
    };
    if (argc != 2 || !scenarios.count(argv[1])) {
        std::fprintf(stderr, "usage: ui_driver SCENARIO\n");
        for (const auto &[name, fn] : scenarios)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    return scenarios.at(argv[1])();
}
