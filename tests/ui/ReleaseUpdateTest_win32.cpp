// The release's update action in-process, on real windows and the scripted
// engine: the run that keeps an update whole, begun after the checks, kept
// when the confirmation holds and put back otherwise, and what the user and
// the log are told of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "EngineBinding.h"
#include "MessageBoxRecorder.h"
#include "ReleaseManifest.h"
#include "ReleaseFiles.h"
#include "ReleaseUpdateDlg.h"
#include "SealFolder.h"
#include "SealKeyFile.h"
#include "RunPatch.h"
#include "TestEngineHarness.h"

namespace fs = std::filesystem;

namespace {

// Presses Update in the real release dialog while a scripted engine plays the steps and the run
// that can be kept or undone, then checks the boxes, the order of the engine's actions and the
// log. The fixture builds a small installation and a sealed release folder; each case sets the
// engine's script and the manifests before RunUpdate opens the dialog and collects what was seen.
// No patch is really applied, so whether the confirmation holds depends on the manifests alone.
// The current directory, TMP and the held release folder belong to the whole process, so TearDown
// gives them back.
const char kProgram[] = "MZ Vantrell 6.0C";
const char kPutBack[] = "Vantrell was put back exactly as it was before the update: nothing was changed.";
// What a scripted step that fails with an unknown result stopped, and what
// to do then.
const char kStoppedUnknown[] = "The update stopped: unknown result (result 1).";
const char kAskForHelp[] = "Click Update again; if this comes back, send VantrellPatch.log when you ask for help.";
// Starts with the full stop because it is appended straight to the directory name, which ends in a
// backslash.
const char kDeniedRemedy[] =
    ".  Nothing was changed.  The folder may be read-only, or a program or a policy may block writing there.  Clear "
    "\"Read-only\" in its Properties, or start VantrellPatch.exe as administrator (right-click it, then \"Run as "
    "administrator\"), then click Update again.";
// Complete as it stands: unlike the other failures it gets no sentence about a report, because
// this outcome writes none.
const char kBusy[] = "Another update of Vantrell is running on this installation.  Please wait until it has finished, "
                     "then click Update again.  Nothing was changed.";

// Empties this thread's message queue without waiting, so that a message left over from one dialog
// does not reach the next one. It returns as soon as the queue is empty.
void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Binary mode keeps the \r\n of the log, which the expected lines contain. A file that cannot be
// opened gives an empty string, so a missing log shows up as a line not found.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a manifest of Release 8 with a single entry. Size and hash come from the content passed
// in, not from a file on disk, so the caller decides whether the installed file will match.
void WriteManifest(const fs::path &path, const std::string &name, const std::string &file, const std::string &content)
{
    ReleaseManifest m;
    m.release = 8;
    m.name = name;
    ManifestEntry e;
    e.path = file;
    e.size = content.size();
    e.hash = Sha256Of(content.data(), content.size());
    m.entries.push_back(e);
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    // The stream is a temporary, closed at the end of this statement, so the manifest is complete
    // on disk before the folder is sealed.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The release dialog, pressed once it is shown and ended once the action
// has returned; counts the chains it ran.
class ReleaseProbe : public CReleaseUpdateDlg {
public:
    // Stays 0 when the dialog gives up before the chain, which is how the test of a second update
    // tells that no step was started.
    int applies = 0;
    int ApplyPatches() override
    {
        ++applies;
        return CReleaseUpdateDlg::ApplyPatches();
    }

protected:
    BOOL OnInitDialog() override
    {
        CReleaseUpdateDlg::OnInitDialog();
        // Posted, not sent: the button press is handled once initialization has returned and the
        // dialog's message loop runs, as a user's click would be. Sending it would run the update
        // inside OnInitDialog.
        PostMessageA(m_hWnd, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    void OnOK() override
    {
        // The base class runs the whole action before it returns, boxes included, so the message
        // posted next cannot end the dialog in the middle of an update.
        CReleaseUpdateDlg::OnOK();
        PostMessageA(m_hWnd, WM_APP, 0, 0);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP) {
            // Ends a dialog that the action left open, which would otherwise wait for a user. This
            // is how a failed update comes out as IDABORT from DoModal, while the confirmed cases
            // expect IDOK.
            EndDialog(IDABORT);
            return 0;
        }
        return CReleaseUpdateDlg::WindowProc(message, wParam, lParam);
    }
};

// A release folder (the current directory, with the manifests) and an
// installation, both fresh.
class ReleaseUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t saved[MAX_PATH];
        // Remembered because the release folder becomes the current directory below, and that
        // setting holds for the whole process.
        GetCurrentDirectoryW(MAX_PATH, saved);
        m_saved = saved;
        root = fs::path(engine.Directory()) / "release-update";
        release = root / "release";
        install = root / "Vantrell";
        fs::create_directories(release);
        fs::create_directories(install);
        // The one file of the installation. Manifests(true) records this same text as Release 8,
        // so despite its wording the file then passes the confirmation without a step touching it.
        std::ofstream(install / "vido32.exe", std::ios::binary) << kProgram;
        SetCurrentDirectoryW(release.c_str());
        // Ends in a backslash because the expected messages append file names directly to it.
        installDir = install.string() + "\\";
    }
    void TearDown() override
    {
        // The hold is given up first, then the current directory is moved away: Windows does not
        // remove a folder that is the current directory of a process.
        LetReleaseFolderGo();
        SetCurrentDirectoryW(m_saved.c_str());
        if (m_tmpChanged)
            SetTestEnv("TMP", m_savedTmp);
    }
    // The manifests: the installation's program file is, or is not, Release 8.
    void Manifests(bool installationIsRelease8)
    {
        // With true, size and hash are those of the installed file, 16 bytes. With false the
        // manifest describes the 4 bytes of "MZ 8", so the installation fails the confirmation
        // even if all steps succeed.
        WriteManifest(release / "r8base.vtm", "Vantrell", "vido32.exe", installationIsRelease8 ? kProgram : "MZ 8");
        // The installation has no vidopro.dll, so it is taken for the base edition and judged by
        // r8base.vtm, as the expected log says.
        WriteManifest(release / "r8pro.vtm", "Vantrell Pro", "vidopro.dll", "pro 8");
        // Comes last, because the seal is made over the manifests just written.
        Seal();
    }
    // The release folder as the build seals one, with a patch file for each
    // step (the scripted engine reads none), held as the updater holds its own.
    void Seal()
    {
        // One file for each step of the chain, written before sealing so that the seal is made
        // over a complete folder.
        for (const ChainStep &step : kChainSteps)
            std::ofstream(release / (std::string(step.name) + ".rtp"), std::ios::binary) << "patch " << step.name;
        SealPrivateKey key;
        SealPublicKey publicKey;
        std::string error;
        // A failed ASSERT leaves only this helper; Manifests and the test body run on, with the
        // test already marked as failed. Look at the first failure reported, since later ones may
        // follow from it.
        ASSERT_TRUE(ReadSealPrivateKey(VANTRELL_SEAL_KEY_FILE, key, publicKey, error)) << error;
        ASSERT_EQ(SealFolder(release.string(), kReleaseSealName, key, error), 0) << error;
        ReleaseDamage d = HoldReleaseFolder(release.wstring());
        ASSERT_FALSE(d.Found()) << d.file << " " << d.result;
        // The finding is kept in a global, so it is reset here to keep an earlier one from
        // deciding the next dialog.
        g_releaseDamage = ReleaseDamage();
    }
    // Windows looks at TMP first when asked for the temporary folder, so setting it sends the
    // fallback report to dir. The old value is kept for TearDown, and the flag tells it that there
    // is something to restore.
    void TemporaryFolder(const fs::path &dir)
    {
        char old[MAX_PATH] = "";
        GetEnvironmentVariableA("TMP", old, MAX_PATH);
        m_savedTmp = old;
        m_tmpChanged = true;
        fs::create_directories(dir);
        SetTestEnv("TMP", dir.string());
    }
    std::string Log() const { return ReadText(install / "VantrellPatch.log"); }

    TestEngineHarness engine;
    fs::path root, release, install;
    std::string installDir;

private:
    std::wstring m_saved;
    std::string m_savedTmp;
    bool m_tmpChanged = false;
};

// What one run showed: boxes and actionsAtBox run in parallel, with the same index for the same
// box.
struct Seen {
    std::vector<SeenBox> boxes;
    // The run's actions called by the time each box was shown.
    std::vector<std::vector<std::string>> actionsAtBox;
    INT_PTR result = 0;
    int applies = 0;
};

Seen RunUpdate(const std::string &installDir, const TestEngineHarness &engine)
{
    Seen seen;
    std::mutex m;
    // The recorder is in place before the dialog opens, so that no box waits for a user. At each
    // box the callback copies the actions called up to then, which shows whether the undo or
    // commit came before the user was told. The lock guards the list while the callback adds to
    // it.
    MessageBoxRecorder recorder({}, [&](size_t) {
        std::lock_guard<std::mutex> lock(m);
        seen.actionsAtBox.push_back(engine.RunActions());
    });
    ReleaseProbe dlg;
    dlg.m_strInstallDir = installDir.c_str();
    seen.result = dlg.DoModal();
    // Clears what the dialog left behind, such as the posted WM_APP when the action had already
    // closed the window.
    Pump();
    seen.applies = dlg.applies;
    seen.boxes = recorder.Boxes();
    return seen;
}

// Adds the title that every expected box shares, so that the tables need to list only the texts.
std::vector<SeenBox> Boxes(const std::vector<std::string> &texts)
{
    std::vector<SeenBox> boxes;
    for (const std::string &t : texts)
        boxes.push_back({"Vantrell Patch", t});
    return boxes;
}

using Actions = std::vector<std::string>;

}  // namespace

TEST_F(ReleaseUpdate, TheRunIsKeptWhenConfirmedAndPutBackOtherwise)
{
    // The file in use appears twice in one message of the case below: as what stopped the update
    // and as what could not be put back.
    const std::string held = installDir + "data\\levels.dat";
    const std::string report = "  The report of this update is in " + installDir + "VantrellPatch.log.";
    const std::string putBack = std::string(kStoppedUnknown) + "  " + kPutBack + "  " + kAskForHelp + report;
    // In a script, "* 1" gives every step result 1, and a run: line gives the result of begin,
    // undo or commit, followed by what it reports about files, separated by |. So "run:undo 0
    // restored vido32.exe|removed data\levels.idx" is an undo that succeeds and yields two lines
    // in the log.
    const struct {
        const char *name;
        std::string script;
        bool release8;
        INT_PTR result;
        std::vector<std::string> boxes;
        // The actions by the time of each box.
        std::vector<Actions> actionsAtBox;
        // The complete list at the end of the run. When the chain fails, the first box is shown
        // with only begin called, and undo follows before the second. When the commit fails, undo
        // comes after it, so the list has three entries.
        Actions actions;
        std::vector<std::string> logLines;
    } cases[] = {
        {"the chain fails", "* 1\n", true, IDABORT,
         {"Error:  Could not apply patch", "The update was not successful.", putBack},
         {{"begin"}, {"begin", "undo"}, {"begin", "undo"}},
         {"begin", "undo"},
         {"Run: begun; should the update not succeed, every file it changes is put back.\r\nSteps",
          "Run: undone: the update had changed nothing.\r\nShown to the user: \"The update was not successful.\"\r\n"
          "Shown to the user: \"" + putBack + "\"\r\n"}},
        {"not confirmed", "* 0\nrun:undo 0 restored vido32.exe|removed data\\levels.idx\n", false, IDABORT,
         {"The Patch was not successful.",
          "After the steps, " + installDir +
              "vido32.exe is not the file of Release 8: it was changed by hand or by another program.  " + kPutBack +
              "  Reinstall Vantrell (or put back that file from your own copy), then run this update again." + report},
         {{"begin", "undo"}, {"begin", "undo"}},
         {"begin", "undo"},
         {"Confirmation: the installation is NOT Vantrell Release 8 (judged by r8base.vtm, the edition found before "
          "the update)",
          "Run: undone: every file the update changed is put back as it was before it:\r\n"
          "          restored vido32.exe\r\n"
          "          removed data\\levels.idx (the update had added it)\r\n"
          "Shown to the user: \"The Patch was not successful.\"\r\n"}},
        {"a file the update added was changed since", "* 1\nrun:undo 0 restored vido32.exe|kept data\\maps\\m3.map\n",
         true, IDABORT,
         {"Error:  Could not apply patch", "The update was not successful.",
          std::string(kStoppedUnknown) + "  Vantrell was put back as it was before the update, except for the file " +
              installDir +
              "data\\maps\\m3.map: the update had added it, and another program has changed it since, so it was left "
              "where it is.  " + kAskForHelp + report},
         {{"begin"}, {"begin", "undo"}, {"begin", "undo"}},
         {"begin", "undo"},
         {"          kept data\\maps\\m3.map (the update had added it; changed since, so left where it is)\r\n"}},
        {"confirmed", "* 0\nrun:commit 0 backup backup (2)\n", true, IDOK,
         {"Vantrell is updated!", "The backup copies of the files this update changed are in " + installDir +
                                      "backup (2)\\: the folder backup\\ is from an earlier update and was left as it was."},
         {{"begin", "commit"}, {"begin", "commit"}},
         {"begin", "commit"},
         {"Run: kept.\r\n          the backup copies of this update are in backup (2)\\ (backup\\ is from an earlier "
          "update and was left as it was)\r\nShown to the user: \"Vantrell is updated!\"\r\n"}},
        {"the commit fails", "* 0\nrun:commit 41\n", true, IDABORT,
         {"The Patch was not successful.",
          "A file of Vantrell could not be read or written.  " + std::string(kPutBack) +
              "  Check the disk for errors (in its Properties, Tools, Check), then click Update again." + report},
         {{"begin", "commit", "undo"}, {"begin", "commit", "undo"}},
         {"begin", "commit", "undo"},
         {"Run: could not be kept: result 41: read or write error; it is put back instead.\r\n"
          "What stopped the update: A file of Vantrell could not be read or written.\r\n"
          "          What to do: Check the disk for errors (in its Properties, Tools, Check), then click Update "
          "again.\r\nRun: undone"}},
        {"a file in use keeps it from being put back",
         "* 43 fail:43:data\\levels.dat\nrun:undo 53 restored vido32.exe|unfinished data\\levels.dat\n", true, IDABORT,
         {"Error:  Could not apply patch", "The update was not successful.",
          held + " is in use by another program.  Vantrell could not be put back completely as it was before the "
                 "update: the file " + held +
              " is in use by another program.  Close that program, then click Update again: the update first "
              "finishes putting Vantrell back." + report},
         {{"begin"}, {"begin", "undo"}, {"begin", "undo"}},
         {"begin", "undo"},
         {"Run: NOT all put back (result 53", "          unfinished data\\levels.dat (could not be put back now)\r\n"}},
        {"an earlier update cut short is put back first", "run:begin 0 restored vido32.exe\n* 0\n", true, IDOK,
         {"Vantrell is updated!"},
         {{"begin", "commit"}},
         {"begin", "commit"},
         {"Found before the update: Vantrell Release 8",
          "Run: begun, after an earlier update that was cut short was put back:\r\n          restored vido32.exe\r\n"}},
        {"an earlier update cut short cannot be put back yet", "run:begin 53 unfinished vido32.exe\n", true, IDABORT,
         {"An earlier update of Vantrell that was cut short could not yet be put back completely: the file " +
          installDir + "vido32.exe is in use by another program.  Close that program, then click Update again." +
          report},
         {{"begin"}},
         {"begin"},
         {"Run: NOT begun: an earlier update that was cut short could not all be put back yet"}},
        {"the run cannot begin", "run:begin 49\n", true, IDABORT,
         {"The update could not start: Windows denied the update access to the Vantrell directory " + installDir +
          kDeniedRemedy + report},
         {{"begin"}},
         {"begin"},
         {"Run: NOT begun: result 49: access to a file was denied\r\n"
          "What stopped the update: Windows denied the update access to the Vantrell directory " + installDir +
              ".\r\n          What to do: The folder may be read-only",
          "Shown to the user: \"The update could not start"}},
    };
    for (const auto &c : cases) {
        // A new harness for each case, so that the actions of an earlier case are not counted in
        // this one.
        TestEngineHarness fresh;
        fresh.SetScript(c.script);
        Manifests(c.release8);
        // The installation is shared by all cases, so the old log goes first; otherwise a line
        // from an earlier case could satisfy this one.
        fs::remove(install / "VantrellPatch.log");
        Seen seen = RunUpdate(installDir, fresh);
        EXPECT_EQ(c.result, seen.result) << c.name;
        EXPECT_EQ(Boxes(c.boxes), seen.boxes) << c.name;
        EXPECT_EQ(c.actionsAtBox, seen.actionsAtBox) << c.name << ": put back or kept before the outcome is shown";
        EXPECT_EQ(c.actions, fresh.RunActions()) << c.name;
        // The engine gets the directory without the backslash at its end, although the dialog was
        // given one with it. An empty list would pass this loop, but the comparison of the actions
        // above catches that.
        for (const RunCall &call : fresh.RunCalls())
            EXPECT_EQ(install.string(), call.directory) << c.name << ": the directory the steps name";
        std::string log = Log();
        // Looks for pieces, not the whole log. A piece that spans several lines also fixes their
        // order, such as the undo being logged before the box is.
        for (const std::string &line : c.logLines)
            EXPECT_NE(std::string::npos, log.find(line)) << c.name << ": " << line << "\n" << log;
    }
}

TEST_F(ReleaseUpdate, AnotherUpdateRunningStopsItWithNothingChanged)
{
    // The steps are scripted to succeed, so if the chain were started by mistake it would show in
    // the calls and the boxes. Begin alone has to stop the update.
    engine.SetScript("run:begin 51\n* 0\n");
    Manifests(true);
    Seen seen = RunUpdate(installDir, engine);
    EXPECT_EQ(IDABORT, seen.result);
    EXPECT_EQ(Boxes({kBusy}), seen.boxes);
    EXPECT_EQ(0, seen.applies) << "no chain, no progress window";
    EXPECT_TRUE(engine.Calls().empty());
    EXPECT_EQ(Actions{"begin"}, engine.RunActions());
    EXPECT_FALSE(fs::exists(install / "VantrellPatch.log")) << "the other update's report is left alone";
    EXPECT_EQ(kProgram, ReadText(install / "vido32.exe"));
}

TEST_F(ReleaseUpdate, AnEngineWithoutARunUpdatesTheOldWay)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    fs::path entryOnly = fs::path(exe).parent_path() / L"testengine-entry-only" / L"PATCHW32.dll";
    // This engine binds successfully although it offers no run, so the dialog has to notice that
    // by itself. The DLL is looked for in a folder beside the test program.
    ASSERT_EQ(kEngineBound, BindPatchEngineFrom(entryOnly.wstring().c_str()));
    const struct {
        const char *name;
        const char *script;
        INT_PTR result;
        std::vector<std::string> boxes;
    } cases[] = {
        {"the chain fails", "* 1\n", IDABORT,
         {"Error:  Could not apply patch", "The update was not successful.",
          std::string(kStoppedUnknown) + "  " + kAskForHelp + "  The report of this update is in " + installDir +
              "VantrellPatch.log."}},
        {"confirmed", "* 0\n", IDOK, {"Vantrell is updated!"}},
    };
    for (const auto &c : cases) {
        engine.SetScript(c.script);
        Manifests(true);
        Seen seen = RunUpdate(installDir, engine);
        EXPECT_EQ(c.result, seen.result) << c.name;
        EXPECT_EQ(Boxes(c.boxes), seen.boxes) << c.name << ": no word of putting back";
        // No begin, undo or commit may be recorded, while the check below makes sure that the
        // steps themselves did run.
        EXPECT_TRUE(engine.RunActions().empty()) << c.name;
        EXPECT_FALSE(engine.Calls().empty()) << c.name;
        EXPECT_NE(std::string::npos, Log().find("Run: this engine does not keep an update whole")) << c.name;
    }
}

// The installation's log cannot be written (a folder stands at its name):
// the report goes to the temporary folder, and the message says where.
TEST_F(ReleaseUpdate, AReportOutsideTheInstallationIsNamed)
{
    // A folder of that name makes opening the log for writing fail, also for an administrator,
    // which a read-only attribute on the directory would not ensure.
    fs::create_directories(install / "VantrellPatch.log");
    fs::path temp = root / "temp";
    TemporaryFolder(temp);
    const std::string where = "  The report of this update could not be written in your Vantrell directory; it is in " +
                              temp.string() + "\\VantrellPatch.log.";
    const struct {
        const char *name;
        const char *script;
        bool entryOnly;
        std::vector<std::string> boxes;
    } cases[] = {
        {"put back", "* 1\n", false,
         {"Error:  Could not apply patch", "The update was not successful.",
          std::string(kStoppedUnknown) + "  " + kPutBack + "  " + kAskForHelp + where}},
        {"the run cannot begin", "run:begin 49\n", false,
         {"The update could not start: Windows denied the update access to the Vantrell directory " + installDir +
          kDeniedRemedy + where}},
        {"no run", "* 1\n", true,
         {"Error:  Could not apply patch", "The update was not successful.",
          std::string(kStoppedUnknown) + "  " + kAskForHelp + where}},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        // Bound after the harness is constructed and before the dialog runs. The case uses the
        // same script as "put back"; only the engine differs, so the sentence about putting back
        // must disappear while the place of the report stays.
        if (c.entryOnly) {
            wchar_t exe[MAX_PATH];
            GetModuleFileNameW(nullptr, exe, MAX_PATH);
            ASSERT_EQ(kEngineBound, BindPatchEngineFrom((fs::path(exe).parent_path() / L"testengine-entry-only" /
                                                         L"PATCHW32.dll").wstring().c_str()));
        }
        fresh.SetScript(c.script);
        Manifests(true);
        // Does nothing when there is no such file, as in the first case. Later it keeps an earlier
        // report from passing for the new one.
        fs::remove(temp / "VantrellPatch.log");
        Seen seen = RunUpdate(installDir, fresh);
        EXPECT_EQ(Boxes(c.boxes), seen.boxes) << c.name;
        std::string log = ReadText(temp / "VantrellPatch.log");
        EXPECT_NE(std::string::npos, log.find("Directory: " + installDir + "\r\n")) << c.name << "\n" << log;
        // The log must quote the last box in full, including the sentence that names the log's own
        // place, so that place has to be settled before the message is made. Leading spaces are
        // skipped; the texts listed here have none, so the whole text is compared. A text of
        // spaces alone would make substr throw.
        EXPECT_NE(std::string::npos, log.find("Shown to the user: \"" + c.boxes.back().substr(c.boxes.back().find_first_not_of(' ')) + "\"\r\n"))
            << c.name << "\n" << log;
    }
}
