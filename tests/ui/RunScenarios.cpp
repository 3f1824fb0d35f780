// The engine's run that keeps an update whole: an update cut short and put
// back, kept copies and journals not to be trusted, the run's outcomes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Driver.h"
#include "Scenarios.h"
#include "Steps.h"

namespace fs = std::filesystem;

namespace {

// The message RunBusy expects in its one box. Its last sentence, that nothing was changed, is what
// that scenario goes on to check on the log, vido32.exe and the engine's calls.
const char kOtherUpdateRunning[] =
    "Another update of Vantrell is running on this installation.  Please wait until it has finished, then click "
    "Update again.  Nothing was changed.";

}  // namespace

// The updater ended by force in the middle of the chain, as by a crash: the
// next update puts the half-made one back first, says so, and then updates.
int KilledMidChain()
{
    Scenario s("killed_mid_chain");
    SetRegisteredPath(nullptr);
    // The || launches the updater only when the demo installation was prepared; a failure of
    // either ends the scenario here, with what Result() has counted.
    if (!s.PrepareDemo("base", 1) || !s.Launch())
        return s.Result();
    KillAfterRow(s, 2);
    // An empty difference means two equal trees, so this check wants one: had the updater been
    // ended before it changed a file, the put-back below would have nothing to prove.
    s.Check(!TreeDifference(DemoRelease(s, "base", 1), s.install).empty(), "it had changed files");

    // The same Scenario launches a second updater, over the installation folder exactly as the
    // killed one left it.
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(DemoRelease(s, "base", 8), s.install).empty(),
            "Release 8 byte for byte" + TreeDifference(DemoRelease(s, "base", 8), s.install));
    std::string log = s.UpdateLog();
    // The log holds the reports of both updates. The last "update started" is the second one's,
    // and searching from there keeps the first report's lines from satisfying the checks below.
    size_t second = log.rfind("update started");
    s.Check(second != std::string::npos &&
                log.find("Run: begun, after an earlier update that was cut short was put back:\r\n", second) !=
                    std::string::npos,
            "the second report says the cut-short update was put back first");
    // Release 1 again, although the kill left changed files behind: the second update must judge
    // the installation after the put-back, not the half-made state.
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
    // A kept copy lies beside its file, under the same name with .vtrun~ added; JournalReplayed
    // plants its file by the same rule.
    const std::string kept = s.install + "\\vido32.exe.vtrun~";
    // Without this, the write below could create a file the run never kept, and the scenario would
    // no longer test a kept copy that was changed.
    s.Check(FileExists(kept), "the run kept the old vido32.exe");
    // Read between the kill and the next update, so this is vido32.exe as the cut-short update
    // left it. The check near the end expects these very bytes to stay, since the only copy to go
    // back to has been overwritten.
    const std::string program = ReadFileText(s.install + "\\vido32.exe");
    WriteFile(kept, "planted program, not Vantrell");
    if (!s.Launch())
        return s.Result();
    Box b = UpdateAndWait(s, "kept_copy_changed");
    // Found at position 0, so the box must begin with this text; what follows it is left open,
    // unlike the boxes compared through IsBox.
    s.Check(b.text.find("An earlier update of Vantrell could not be put back completely: the copy the update kept of " +
                        s.install + "\\vido32.exe was changed by another program since") == 0,
            "names the file that could not be put back (saw \"" + b.text + "\")");
    s.Check(b.text.find("nothing was changed") == std::string::npos, "never says nothing was changed");
    s.Answer(b, IDOK);
    s.Check(ReadFileText(s.install + "\\vido32.exe") == program, "the planted program never takes its place");
    // vessa32.dll stands for the rest and is compared with Release 1, the state before the
    // cut-short update: one file that can't be put back must not stop the others.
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
    // Copied while the cut-short run is still open, before the next update puts that run back and
    // so makes this journal out of date.
    const std::string stolen = ReadFileText(journal);
    // An empty copy would make the scenario replay an empty file instead of a genuine journal.
    s.Check(!stolen.empty(), "the run's journal was there");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    // This update first ends the run the journal was copied from, then reaches Release 8. From
    // here on the copy tells of a state the installation has left for good.
    ExpectUpdated(s);
    const std::string release8 = DemoRelease(s, "base", 8);
    s.Check(TreeDifference(release8, s.install).empty(), "Release 8" + TreeDifference(release8, s.install));
    // Written after the journal was copied, so the journal can't know of it; it stands for the
    // user's own files, which must outlive the refusal.
    WriteFile(s.install + "\\game1.sav", "the user's saved game");
    WriteFile(journal, stolen);
    // Journal and kept copy are planted together: a run that trusted the journal would find this
    // text ready to take the place of vido32.exe.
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
    // A file Release 8 added would have to go if the old journal were followed back to the state
    // before that update.
    s.Check(FileExists(s.install + "\\data\\levels.idx"), "the files Release 8 added stay");
    s.CheckLog("result 59", "the log gives the engine's result");
    return s.Result();
}

// Another update holds the installation: one message, and nothing else
// happens.
int RunBusy()
{
    Scenario s("run_busy");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    // The script answers the run's begin with 51 and any step with 0. An updater that went on
    // after the refusal would thus meet no further failure, and its steps would show in the
    // engine's log.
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
    // A box without a window handle means that none came up within the wait.
    s.Check(s.WaitBox(800).hwnd == nullptr, "no further message");
    s.Check(s.EngineLog().empty(), "no step ran");
    // Neither commit nor undo may follow a refused begin, because the open run belongs to the
    // other update.
    s.Check(Joined(s.RunLog()) == "begin", "the run was only asked for: " + Joined(s.RunLog()));
    // The other update exists only in the script and writes no log, so a file of this name could
    // only come from this updater.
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
    // The table below is filled before any Scenario exists, so its paths are built from the case's
    // name: "run_busy" would give C:\vt-ui\run_busy\Vantrell\, with the closing backslash that
    // file names are added to.
    auto dir = [](const char *name) { return std::string("C:\\vt-ui\\") + name + "\\Vantrell\\"; };
    auto report = [&](const char *name) { return "  The report of this update is in " + dir(name) + "VantrellPatch.log."; };
    const std::string held = dir("run_undo_pending") + "data\\levels.dat";
    const std::string program = dir("run_begin_pending") + "vido32.exe";
    const std::string tempLog = "C:\\vt-ui\\run_log_elsewhere\\temp\\VantrellPatch.log";
    const std::string added = dir("run_undo_kept") + "data\\maps\\m3.map";
    const std::string putBack = std::string("  ") + kPutBack;
    // Each case scripts the engine and lists what must follow. In run_commit_fails the steps give
    // 0 and the manifest fits, so commit is called; it answers 41, so undo comes next: "begin
    // commit undo". In run_not_confirmed the manifest doesn't fit, so commit is left out: "begin
    // undo".
    const struct {
        const char *name;
        // A run line gives the call, its result and then notes on files, parted by |. "run:undo 53
        // restored vido32.exe|unfinished data\levels.dat" leads to a box that names levels.dat as
        // not yet put back.
        std::string script;
        bool confirmed;       // the manifest is the installation's
        bool logElsewhere;    // a folder stands at the installation log's name
        // In the order they must appear; the last is also looked for in the log, so no case may
        // leave this empty.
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
        // Replaces the manifest with one that wants other bytes in vido32.exe than the
        // installation has, so the confirmation after the steps fails on that file.
        if (!c.confirmed)
            WriteManifest(s.release + "\\r8base.vtm", "Vantrell", {{"vido32.exe", "MZ Vantrell 8"}});
        s.SetEngineScript(c.script);
        if (c.logElsewhere) {
            // A folder under the log's own name keeps a file from being opened there, which drives
            // the updater to the temporary folder.
            fs::create_directories(s.install + "\\VantrellPatch.log");
            fs::create_directories(s.root + "\\temp");
            // Set before the launch, because a process takes over its parent's environment when it
            // starts; the path must agree with tempLog.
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
                // Read before the last box is answered: the run must be over by the time the user
                // is told how it ended.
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
        // Null removes the variable, so the next case's updater doesn't inherit this folder.
        SetEnvironmentVariableA("TMP", nullptr);
        // Outside the launch block, so a case whose updater didn't start is counted too.
        failures += s.Result();
    }
    return failures ? 1 : 0;
}
