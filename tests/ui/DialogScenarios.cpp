// The update dialog before any update: the directory it proposes, the ways
// to close it, the checks of a directory, Browse, More Info and the readme,
// the keys, the program's own folder and names outside the code page.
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

namespace {

// The backslash at the end counts, as the field's text is compared whole.
const char kDefaultDir[] = "C:\\Program Files\\Brenvale\\Vantrell\\";

const char kNotInstalled[] =
    "Error:  Vantrell does not appear to be installed in this directory.  Please select another.";

const char kMoreInfo[] =
    "Select the backup option to make a backup copy of your current Vantrell version before updating.  The backup "
    "files will be in the subdirectory \"backup\" of your Vantrell directory.  You can then return to your original "
    "unupdated version by copying the files in the backup directory to your Vantrell directory.  The backup can take "
    "up as much as 9MB of hard drive space.";

}  // namespace

// Looks at the dialog as it first appears, with no registered path to propose. Everything is
// checked before the first click, since a click could move the focus.
int StartupDefault()
{
    Scenario s("startup_default");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    if (!s.Launch())
        return s.Result();
    // The focus, position and colour below are read from the live window, which gets half a second
    // to settle and paint.
    Sleep(500);
    s.Screenshot("dialog");
    s.Check(TextOf(s.Control(1000)) == kDefaultDir, "the built-in directory in the field");
    s.Check(SendMessageA(s.Control(1004), BM_GETCHECK, 0, 0) == BST_UNCHECKED, "the backup box is clear");
    GUITHREADINFO gti = {};
    // GetGUIThreadInfo fails unless the size is filled in first. It is used because the focus
    // belongs to a thread of another process, which GetFocus does not show.
    gti.cbSize = sizeof gti;
    GetGUIThreadInfo(s.pi.dwThreadId, &gti);
    s.Check(gti.hwndFocus == s.Control(3), "the focus is on Readme");

    RECT r, work;
    GetWindowRect(s.Dialog(), &r);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // Compares the two centres in whole pixels and allows 2 for rounding: a dialog from 312 to 711
    // has its centre at 511, a work area from 0 to 1024 at 512, so dx is -1 and passes.
    int dx = (r.left + r.right) / 2 - (work.left + work.right) / 2;
    int dy = (r.top + r.bottom) / 2 - (work.top + work.bottom) / 2;
    s.Check(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, "the window is centred in the work area");

    // The point is turned into screen coordinates because the pixel is read from the screen
    // itself. What is really shown there counts, so a window lying over the dialog's corner would
    // fail the check.
    POINT p = {6, 6};
    ClientToScreen(s.Dialog(), &p);
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    s.Check(c == RGB(192, 192, 192), "the background is light grey");

    // The styles are compared under a mask that leaves out WS_BORDER (0x00800000) and bits 8 to
    // 15. The field's 0x50810080 is thus compared as 0x50010080, whether or not the border bit
    // survived.
    const struct {
        int id;
        LONG style;
    } styles[] = {{3, 0x50010000}, {1, 0x50010000}, {2, 0x50010001}, {1000, 0x50810080}, {1001, 0x50010000},
                  {1004, 0x50010003}, {1002, 0x50010000}};
    // The platform turns an edit field's WS_BORDER into a sunken client edge.
    for (const auto &st : styles)
        s.Check((GetWindowLongA(s.Control(st.id), GWL_STYLE) & 0xFF7F00FF) == (st.style & 0xFF7F00FF),
                "control " + std::to_string(st.id) + " has its template style");
    // One comparison covers three bits: WS_SYSMENU has to be set and the other two clear.
    s.Check((GetWindowLongA(s.Dialog(), GWL_STYLE) & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)) == WS_SYSMENU,
            "a close box, no resizing frame, no minimise box");

    s.Click(2);
    s.Check(s.WaitForExit(5000), "Cancel ends the program");
    s.Check(s.EngineLog().empty(), "no engine call");
    return s.Result();
}

// The registered value names the program file, while the field has to show its directory alone,
// with a backslash at the end and without quotes or arguments. Each form gets a scenario and a
// start of its own, because the dialog is filled when it opens.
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
        // Stands outside the launch test, so a case whose updater did not start still adds its
        // result.
        failures += s.Result();
    }
    // The registered path lies outside the scenarios' own folders, so it is cleared here for those
    // that run later.
    SetRegisteredPath(nullptr);
    return failures ? 1 : 0;
}

// Leaves the dialog by its button, by Escape and by the close box. All three have to end the same
// way: the program gone within five seconds, no engine call and the old vido32.exe in place.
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
            // The key goes to Readme, which has the focus at the start; Windows' dialog handling
            // turns Escape into the Cancel command. In the key-up message the two top bits say
            // that the key was down and is now released.
            PostMessageA(s.Control(3), WM_KEYDOWN, VK_ESCAPE, 1);
            PostMessageA(s.Control(3), WM_KEYUP, VK_ESCAPE, 0xC0000001);
        } else {
            // This is the message a click on the close box produces. It is posted, so the test
            // does not wait inside the updater's handling of it.
            PostMessageA(s.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        s.Check(s.WaitForExit(5000), std::string(way) + " ends the program");
        s.Check(s.EngineLog().empty(), "nothing was patched");
        s.Check(ReadFileText(s.install + "\\vido32.exe") == "MZ Vantrell 6.0C", "the installation is unchanged");
        failures += s.Result();
    }
    return failures ? 1 : 0;
}

// Takes one dialog through both refusals and then a full update: first a directory without
// Vantrell, then the right one while Vantrell seems to be running. The same window has to stay
// usable after each message.
int WrongDirAndRunning()
{
    Scenario s("checks");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("* 0\n");
    // The folder exists but holds no vido32.exe, so the message is about what is missing in it and
    // not about a path that leads nowhere.
    fs::create_directories(s.root + "\\Empty");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.root + "\\Empty");
    s.Click(1);
    Box b = s.WaitBox();
    s.Screenshot("not-installed");
    s.Check(IsBox(b, kNotInstalled), "a wrong directory gives only 0xE003 (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    // Waits 800 ms for a box that must not come; a null window means that none appeared.
    s.Check(s.WaitBox(800).hwnd == nullptr, "no further message");
    s.Check(s.FindProgress() == nullptr && s.EngineLog().empty(), "no progress window, no engine call");
    s.Check(TextOf(s.Control(1000)) == s.root + "\\Empty", "the field keeps the text as typed");

    // Vantrell running: the helper's window of class VessaFrame.
    char bin[MAX_PATH];
    GetModuleFileNameA(nullptr, bin, MAX_PATH);
    // The helper is looked for beside the test program, so the current directory does not matter.
    std::string helper = (fs::path(bin).parent_path() / "VessaFrame.exe").string();
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION vessa = {};
    CreateProcessA(helper.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &vessa);
    // Allows up to five seconds, 200 times 25 ms, for the helper's window to appear. Clicking
    // Update earlier could let the updater look before there is anything to find.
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
    // The helper must be gone before OK is pressed, since the updater looks for its window again
    // at each OK. Closing is only requested here, hence the wait for the process to end.
    PostMessageA(FindWindowA("VessaFrame", nullptr), WM_CLOSE, 0, 0);
    WaitForSingleObject(vessa.hProcess, 5000);
    s.Answer(b, IDOK);
    ExpectUpdated(s, true);
    // One log line stands for one step, so a chain started again after the repeated question would
    // show up as more than sixteen.
    s.Check(s.EngineLog().size() == 16, "the chain ran once, sixteen steps");
    s.Check(Joined(s.RunLog()) == "begin commit", "as one run, kept: " + Joined(s.RunLog()));
    CloseHandle(vessa.hProcess);
    CloseHandle(vessa.hThread);
    return s.Result();
}

HWND FileNameControl(HWND dialog)
{
    // The Explorer-style dialog's file name box: a combo box (cmb13) or an edit (edt1).
    HWND c = GetDlgItem(dialog, 0x47C);
    return c ? c : GetDlgItem(dialog, 0x480);
}

// Opens the file dialog twice, once to cancel and once to confirm, and then updates. The update at
// the end shows which current directory the updater has after the dialogs, as a Windows file
// dialog can change it.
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
    // The click is posted because it ends a modal dialog in the other process. The pause after it
    // lets the updater take the result before the field is read.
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
    // The last field of a log line is the engine's current directory, so the text behind the last
    // tab is compared with the release folder. The test for an empty log comes first because
    // log[0] needs an entry.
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
    // The message box has to be answered before Readme is clicked, as the dialog takes no input
    // while its box is open.
    s.Click(1002);
    Box b = s.WaitBox();
    s.Screenshot("more-info");
    s.Check(IsBox(b, kMoreInfo), "the More Info text exactly");
    s.Answer(b, IDOK);

    s.Click(3);
    HWND editor = nullptr;
    // Polls for up to 15 seconds, 300 times 50 ms. The window is found by its class alone, so no
    // other Notepad may be open when this scenario starts.
    for (int i = 0; i < 300 && editor == nullptr; ++i) {
        editor = FindWindowA("Notepad", nullptr);
        Sleep(50);
    }
    Sleep(500);
    s.Screenshot("readme");
    s.Check(editor != nullptr, "the editor opens");
    if (editor) {
        // Notepad keeps its text in a child window of class Edit, so the text is read there and
        // compared whole with the file.
        std::string shown = TextOf(FindWindowExA(editor, nullptr, "Edit", nullptr));
        s.Check(shown == ReadFileText(s.release + "\\readme.txt"), "it shows the readme beside the updater");
        // The editor is a process of its own and would stay open after the updater ends.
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
        // The counts follow the order of the styles table in StartupDefault: from 3 the focus goes
        // to 1, 2 and 1000, which makes three, then to 1001, 1004 and 1002, which makes six. A
        // control added or moved in between changes them.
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
        // Asks for the focus again at each key, because the Tab before has moved it and a key
        // posted to the old control would go astray. The pause lets the updater handle one key
        // before the next question.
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
        // Checked before Enter is sent, so a changed tab order is reported as such and not as a
        // wrong answer to Enter.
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
    // Moved, not copied: the release folder is left without an engine, and the only one in this
    // scenario's folders lies where the updater is started.
    fs::rename(s.release + "\\PATCHW32.dll", planted + "\\PATCHW32.dll");
    s.Seal();
    std::string exe = s.release + "\\VantrellPatch.exe";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    // Started directly, with the planted folder as current directory, since here an error box has
    // to come in place of the dialog. The process goes into s.pi for the scenario to wait on, and
    // the path is quoted because it may contain spaces.
    s.Check(CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, planted.c_str(), &si, &s.pi),
            "the updater starts with a planted engine in its current directory");
    Box b = s.WaitBox(15000);
    s.Screenshot("missing-engine");
    s.Check(b.text.find("PATCHW32.dll") != std::string::npos, "it reports the missing engine (saw \"" + b.text + "\")");
    // Looked for only after the error box has appeared, so a time of 0 is enough.
    s.Check(s.WaitWindow("#32770", "Vantrell", 0) == nullptr, "the update dialog does not open");
    s.Answer(b, IDOK);
    s.Check(s.WaitForExit(5000), "the program ends");
    s.Check(s.EngineLog().empty(), "the planted engine was never called");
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
    // Sets no engine script and judges by the files: an empty difference means that the
    // installation equals the demo's release 8 tree, so the patches were found and applied from
    // the other directory.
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
    // Each char of the root is widened by itself, which is right only for plain ASCII paths. The
    // Cyrillic letters are written as escapes, so the encoding of this source does not matter.
    const std::wstring folder = std::wstring(s.root.begin(), s.root.end()) + L"\\\x0418\x0433\x0440\x044b";
    fs::create_directories(fs::path(folder));
    // From here on s.install names a folder that is gone; the checks below use the new place.
    fs::rename(s.install, fs::path(folder) / L"Vantrell");
    const std::wstring program = folder + L"\\Vantrell\\vido32.exe";
    if (!s.Launch())
        return s.Result();
    s.Click(1001);
    HWND fd = s.WaitWindow("#32770", "Where is Vantrell?", 10000);
    s.Check(fd != nullptr, "the file dialog opens");
    // Sent as wide text, as the ANSI call would lose the Cyrillic letters on the way. SendMessage
    // returns when the name is in place, so the OK posted next finds it.
    SendMessageW(FileNameControl(fd), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(program.c_str()));
    s.Screenshot("file-dialog");
    PostMessageA(GetDlgItem(fd, IDOK), BM_CLICK, 0, 0);
    Sleep(800);
    s.Screenshot("short-name");
    std::string field = TextOf(s.Control(1000));
    // A question mark is what Windows puts for a letter the code page lacks, and no folder can be
    // opened by such a name. The test for an empty field has to come before back(), which needs a
    // character.
    s.Check(field.find('?') == std::string::npos && !field.empty() && field.back() == '\\',
            "the field holds a directory without question marks: " + field);
    // The short name is made by the file system and cannot be known beforehand, so it is judged by
    // whether it leads to vido32.exe.
    s.Check(GetFileAttributesA((field + "vido32.exe").c_str()) != INVALID_FILE_ATTRIBUTES,
            "which names the folder where vido32.exe is");
    s.Click(1);
    ExpectUpdated(s);
    auto log = s.EngineLog();
    // The command line holds the patch file and the directory, each in quotes, the directory
    // without its last backslash. The text searched for starts at the quote that closes the patch
    // file, so the directory must be the second argument.
    s.Check(!log.empty() && log[0].find("\" \"" + field.substr(0, field.size() - 1) + "\" ") != std::string::npos,
            "the engine got that directory");
    // Looked up by the long wide name, which shows that the short name led to this same folder.
    s.Check(fs::exists(fs::path(folder) / L"Vantrell" / L"VantrellPatch.log"), "the log is in the installation");
    return s.Result();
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
    // Written after the folder has its final place and before the updater starts, which reads it
    // to fill the field. The quotes make it the form that installers use.
    SetRegisteredPathW(L"\"" + folder + L"\\Vantrell\\vido32.exe\"");
    if (!s.Launch())
        return s.Result();
    Sleep(300);
    s.Screenshot("short-name");
    // Read without a click: the short name has to be there as soon as the dialog opens, where
    // CyrillicFolder gets it through Browse.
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
