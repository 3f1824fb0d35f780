#include "Steps.h"

#include <cstdio>
#include <filesystem>

#include "Build.h"

namespace fs = std::filesystem;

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

// "C:\...\Vantrell\vido32.exe is in use by another program."
std::string InUse(const Scenario &s, const std::string &file)
{
    return s.install + "\\" + file + " is in use by another program.";
}

void SetDir(Scenario &s, const std::string &dir) { SendMessageA(s.Control(1000), WM_SETTEXT, 0, (LPARAM)dir.c_str()); }

// Confirms "Vantrell is updated!" and checks that the program then ends;
// with the scripted engine, that its run was kept before the box.
void ExpectUpdated(Scenario &s, bool scriptedRun)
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

// The demo release a scenario started from.
std::string DemoRelease(const Scenario &s, const std::string &edition, int release)
{
    return s.demo + "\\releases\\" + edition + "\\r" + std::to_string(release);
}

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

// The log's line for the release the installation was found at; when a file
// cannot be read (held by another program), the release it is closest to.
std::string FoundBefore(const std::string &edition, int release, bool exact)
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
