#include <gtest/gtest.h>

#include <cstring>

#include "FailureText.h"
#include "PatchChain.h"
#include "UpdateLogText.h"
#include "patch_result.h"

namespace {

const int kTestStopped = 2;  // what a scripted engine answers a step it was told to stop
const char kDir[] = "C:\\Program Files\\Brenvale\\Vantrell\\";

const ChainStep *Row(int row) { return &kChainSteps[row - 1]; }

StopCause Cause(int cause, const char *file, int row = 0, const char *systemError = "")
{
    StopCause c;
    c.cause = cause;
    c.file = file;
    c.step = row ? Row(row) : nullptr;
    c.systemError = systemError;
    return c;
}

// The chain as the engine ran it: each row with its result, cause and file.
struct Ran {
    int row, result, cause;
    const char *file;
    bool cancelled;
};

std::vector<StepOutcome> Chain(std::initializer_list<Ran> rows)
{
    std::vector<StepOutcome> steps;
    for (const Ran &r : rows) {
        StepOutcome o;
        o.step = Row(r.row);
        o.report.called = true;
        o.report.result = r.result;
        o.report.causeKnown = true;
        o.report.cause = r.cause;
        strncpy(o.report.file, r.file, sizeof o.report.file - 1);
        o.report.cancelled = r.cancelled;
        steps.push_back(o);
    }
    return steps;
}

// Rows 1 to 8 passed already, 9 to 13 find their files new: a 6.0C start.
std::vector<StepOutcome> From6(std::initializer_list<Ran> late)
{
    std::vector<StepOutcome> steps;
    for (int row = 1; row <= 13; ++row) {
        if (row == 4 || row == 6)
            continue;
        auto one = Chain({{row, row <= 8 ? kPatchDoesNotApply : 0, row <= 8 ? kPatchDoesNotApply : 0,
                           row <= 8 ? "vido32.exe" : "", false}});
        steps.push_back(one.front());
    }
    for (const StepOutcome &o : Chain(late))
        steps.push_back(o);
    return steps;
}

StartingPoint Start(const char *manifestFile, int release)
{
    StartingPoint s;
    s.editions.resize(2);
    s.editions[0].manifestFile = "r8base.vtm";
    s.editions[1].manifestFile = "r8pro.vtm";
    s.edition = std::string(manifestFile) == "r8pro.vtm" ? 1 : 0;
    s.release = release;
    return s;
}

}  // namespace

TEST(FailureText, NamesTheFileTheCauseAndWhatToDo)
{
    const struct {
        StopCause cause;
        bool backup;
        std::string what, remedy;
    } cases[] = {
        {Cause(kPatchFileInUse, "vido32.exe", 16), false,
         std::string(kDir) + "vido32.exe is in use by another program.",
         "Close that program, then click Update again."},
        {Cause(kPatchFileInUse, ""), false, "A file of Vantrell is in use by another program.",
         "Close that program, then click Update again."},
        {Cause(kPatchDoesNotApply, "help\\vido.hlp", 14), false,
         std::string(kDir) + "help\\vido.hlp is not a version of Vantrell that this update knows (neither Release 6 "
                             "nor Release 7): it was changed by hand or by another program.",
         "Reinstall Vantrell (or put back that file from your own copy), then run this update again."},
        {Cause(kPatchAccessDenied, "data\\levels.dat", 19, "Access is denied (error 5)"), false,
         std::string("Windows denied the update access to ") + kDir +
             "data\\levels.dat.  Windows says: Access is denied (error 5).",
         "The file or its folder may be read-only, or a program or a policy may block writing there.  Clear "
         "\"Read-only\" in its Properties, or start VantrellPatch.exe as administrator (right-click it, then \"Run "
         "as administrator\"), then click Update again."},
        // The engine's own file stands for the folder.
        {Cause(kPatchAccessDenied, ".vtpatch.run.tmp"), false,
         std::string("Windows denied the update access to the Vantrell directory ") + kDir + ".",
         "The folder may be read-only, or a program or a policy may block writing there.  Clear \"Read-only\" in "
         "its Properties, or start VantrellPatch.exe as administrator (right-click it, then \"Run as "
         "administrator\"), then click Update again."},
        {Cause(kPatchDiskFull, "vessa32.dll", 14), true, std::string("The disk of ") + kDir + " is full.",
         "Free some space on it, or clear the Backup option, then click Update again."},
        {Cause(kPatchDiskFull, "vessa32.dll", 14), false, std::string("The disk of ") + kDir + " is full.",
         "Free some space on it, then click Update again."},
        {Cause(kPatchLeftoverInTheWay, "backup (99)", 14), true,
         std::string("The Vantrell directory ") + kDir +
             " has a folder at every name the backup can take, from \"backup\" to \"backup (99)\".",
         "Move the backup folders you no longer need out of it, or clear the Backup option, then click Update "
         "again."},
        {Cause(kPatchLeftoverInTheWay, "vido32.exe.vtnew~", 17), false,
         std::string(kDir) + "vido32.exe.vtnew~ is in the way: it has one of the names the update keeps for its own "
                             "files, and no update of this computer left it there.",
         "Move it out of the Vantrell directory, then click Update again."},
        {Cause(kPatchCancelled, "", 3), false, "You stopped the update.",
         "Click Update again when you want to update Vantrell."},
        {Cause(kPatchChangedAfterCheck, "", 17), false,
         "The update file k78b.rtp changed while the update was using it.",
         "Unpack the update again, into a new folder, and start VantrellPatch.exe from there."},
        {Cause(kPatchCorrupt, "", 5), false, "The update file k23bas.rtp is damaged.",
         "Unpack the update again, into a new folder, and start VantrellPatch.exe from there."},
        {Cause(kPatchJournalKeyLost, ".vtpatch.run"), false,
         "An earlier update of Vantrell was cut short, and the key that proves its records is no longer on this "
         "computer, so it cannot be put back safely.",
         std::string("Copy your own files out of ") + kDir +
             ", uninstall Vantrell, delete that folder, reinstall Vantrell, then run this update again."},
        {Cause(kPatchInternalError, "", 2), false, "The update stopped: internal error (result 46).",
         "Click Update again; if this comes back, send VantrellPatch.log when you ask for help."},
    };
    for (const auto &c : cases) {
        FailureWords w = DescribeFailure(kDir, c.cause, c.backup);
        EXPECT_EQ(c.what, w.what) << c.cause.cause << " " << c.cause.file;
        EXPECT_EQ(c.remedy, w.remedy) << c.cause.cause << " " << c.cause.file;
    }
}

TEST(FailureText, TheConfirmationsFirstFindingWithTheCountOfTheRest)
{
    ReleaseConfirmation c;
    c.editions.resize(1);
    c.edition = 0;
    c.editions[0].findings = {{"help/vido.hlp", FindingKind::kOtherVersion}};
    StopCause one = ConfirmationCause(c);
    ASSERT_TRUE(one.confirmation);
    EXPECT_EQ("help\\vido.hlp", one.file);
    FailureWords w = DescribeFailure(kDir, one, false);
    EXPECT_EQ(std::string("After the steps, ") + kDir +
                  "help\\vido.hlp is not the file of Release 8: it was changed by hand or by another program.",
              w.what);
    EXPECT_EQ("Reinstall Vantrell (or put back that file from your own copy), then run this update again.", w.remedy);

    c.editions[0].findings.push_back({"data/levels.idx", FindingKind::kMissing});
    c.editions[0].findings.push_back({"data/old.cfg", FindingKind::kStillThere});
    EXPECT_EQ(std::string("After the steps, ") + kDir +
                  "help\\vido.hlp is not the file of Release 8: it was changed by hand or by another program.  2 "
                  "other files are not as Release 8 has them either; the report lists them.",
              DescribeFailure(kDir, ConfirmationCause(c), false).what);

    c.confirmed = true;
    EXPECT_FALSE(ConfirmationCause(c).confirmation);
}

TEST(FailureText, TheStepThatStoppedTheUpdateAmongThoseThatDidNotApply)
{
    const StartingPoint base6 = Start("r8base.vtm", 6), pro6 = Start("r8pro.vtm", 6), unknown;
    const struct {
        const char *name;
        std::vector<StepOutcome> steps;
        const StartingPoint *start;
        int row, cause;
        const char *file;
    } cases[] = {
        {"a file held: its step, not those that then found old files",
         From6({{14, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false},
                {17, kPatchDoesNotApply, kPatchDoesNotApply, "vessa32.dll", false},
                {18, kPatchDoesNotApply, kPatchDoesNotApply, "vidopro.dll", false}}),
         &base6, 14, kPatchFileInUse, "vido32.exe"},
        {"a file held: among the steps that met it, the first this installation needed",
         Chain({{11, 0, 0, "", false},
                {12, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false},
                {13, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false},
                {14, 0, 0, "", false},
                {15, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false},
                {16, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false}}),
         &base6, 16, kPatchFileInUse, "vido32.exe"},
        {"a file changed by hand: the first step this installation needed",
         From6({{14, kPatchDoesNotApply, kPatchDoesNotApply, "help\\vido.hlp", false},
                {17, kPatchDoesNotApply, kPatchDoesNotApply, "vido32.exe", false},
                {18, kPatchDoesNotApply, kPatchDoesNotApply, "vidopro.dll", false}}),
         &base6, 14, kPatchDoesNotApply, "help\\vido.hlp"},
        {"Pro: the base edition's last step is not the one",
         From6({{14, 0, 0, "", false},
                {15, kPatchDoesNotApply, kPatchDoesNotApply, "vidopro.dll", false},
                {17, kPatchDoesNotApply, kPatchDoesNotApply, "edition.ini", false},
                {18, kPatchDoesNotApply, kPatchDoesNotApply, "vidopro.dll", false}}),
         &pro6, 15, kPatchDoesNotApply, "vidopro.dll"},
        {"the user's cancel explains what follows, and what came before",
         From6({{14, kPatchFileInUse, kPatchFileInUse, "vido32.exe", false},
                {16, kTestStopped, kPatchCancelled, "", true}}),
         &base6, 16, kPatchCancelled, ""},
        {"a clean-up that waits stopped nothing",
         From6({{14, kPatchCleanupPending, kPatchCleanupPending, "", false},
                {17, kPatchDiskFull, kPatchDiskFull, "vido32.exe", false}}),
         &base6, 17, kPatchDiskFull, "vido32.exe"},
        {"an installation the manifests cannot place: the steps to Release 8",
         Chain({{1, kPatchDoesNotApply, kPatchDoesNotApply, "a", false},
                {17, kPatchDoesNotApply, kPatchDoesNotApply, "vido32.exe", false},
                {18, kPatchDoesNotApply, kPatchDoesNotApply, "vidopro.dll", false}}),
         &unknown, 17, kPatchDoesNotApply, "vido32.exe"},
        {"nothing failed", From6({{14, 0, 0, "", false}, {17, 0, 0, "", false}}), &base6, 0, 0, ""},
    };
    for (const auto &c : cases) {
        StopCause s = FindStopCause(c.steps, c.start);
        EXPECT_EQ(c.cause, s.cause) << c.name;
        EXPECT_EQ(c.file, s.file) << c.name;
        EXPECT_EQ(c.row, s.step ? s.step->row : 0) << c.name;
    }
}

TEST(FailureText, TheLogSaysOneBackupFolderFromItsFirstLine)
{
    const struct {
        int backup;
        const char *folder, *line;
    } cases[] = {
        {0, "", "Backup: no\r\n"},
        {1, "backup", "Backup: yes (rows 14 to 19 copy the files they change to backup\\)\r\n"},
        {1, "backup (2)",
         "Backup: yes (rows 14 to 19 copy the files they change to backup (2)\\; backup\\ is from an earlier update "
         "and stays as it is)\r\n"},
        {1, "backup (5)",
         "Backup: yes (rows 14 to 19 copy the files they change to backup (5)\\; backup\\ to backup (4)\\ are from "
         "earlier updates and stay as they are)\r\n"},
        {1, "", "Backup: yes, but backup\\ to backup (99)\\ are all there from earlier updates: no backup can be "
                "made\r\n"},
    };
    for (const auto &c : cases) {
        std::string h = LogHeader("t", "v", kDir, c.backup, nullptr, c.folder);
        EXPECT_NE(std::string::npos, h.find(c.line)) << h;
    }
}

TEST(FailureText, TheLogsLineSaysWhatStoppedTheUpdateAndWhatToDo)
{
    StopCause held = Cause(kPatchFileInUse, "vido32.exe", 16);
    EXPECT_EQ(std::string("What stopped the update (row 16, k67bas.rtp, result 43): ") + kDir +
                  "vido32.exe is in use by another program.\r\n"
                  "          What to do: Close that program, then click Update again.\r\n",
              LogStopCause(held, DescribeFailure(kDir, held, false)));
    StopCause begin = Cause(kPatchAccessDenied, "");
    EXPECT_EQ(std::string("What stopped the update: Windows denied the update access to the Vantrell directory ") +
                  kDir + ".\r\n",
              LogStopCause(begin, {DescribeFailure(kDir, begin, false).what, ""}));
}

TEST(FailureText, AfterAFailedChainTheFilesNotReachedAreNotYetRelease8)
{
    ReleaseConfirmation c;
    c.editions.resize(1);
    c.editions[0].manifestFile = "r8base.vtm";
    c.editions[0].manifest.name = "Vantrell";
    c.editions[0].manifest.release = 8;
    c.editions[0].manifest.entries.resize(5);
    c.edition = 0;
    c.judgedByStart = true;
    c.editions[0].findings = {{"vido32.exe", FindingKind::kOtherVersion}, {"data/levels.idx", FindingKind::kMissing}};
    std::string text = LogConfirmation(c, 5, true);
    EXPECT_NE(std::string::npos,
              text.find("Confirmation, where the steps stopped (before the update is put back): 2 of the 5 files "
                        "Vantrell Release 8 names are not yet as it has them (r8base.vtm, the edition found before "
                        "the update):\r\n"
                        "          vido32.exe is not yet the version of Release 8\r\n"
                        "          data\\levels.idx is not there yet\r\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("not the version of this release"));
}
