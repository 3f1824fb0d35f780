#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "PatchChain.h"
#include "Trees.h"
#include "UpdateLog.h"
#include "UpdateLogText.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

const ChainStep &Step(int row) { return kChainSteps[row - 1]; }

StepReport Report(int result, bool causeKnown, int cause, const char *file)
{
    StepReport r;
    r.called = true;
    r.result = result;
    r.causeKnown = causeKnown;
    r.cause = cause;
    strncpy(r.file, file, sizeof r.file - 1);
    return r;
}

// Every line ends with CR LF, and nothing else breaks a line.
bool AllLinesCrLf(const std::string &text)
{
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

}  // namespace

TEST(UpdateLogText, SaysWhyAStepStoppedInWords)
{
    const struct {
        int row, cause;
        const char *file, *text;
    } cases[] = {
        {17, kPatchDoesNotApply, "vido32.exe", "vido32.exe is neither Release 7 nor Release 8 of the base edition"},
        {19, kPatchDoesNotApply, "data\\levels.dat", "data\\levels.dat is neither Release 7 nor Release 8"},
        {1, kPatchDoesNotApply, "", "its files are neither Release 1 nor Release 2"},
        {12, kPatchDoesNotApply, "vidopro.dll", "vidopro.dll is neither Release 5 nor Release 6 of the Pro edition"},
        {19, kPatchFileInUse, "data\\levels.dat", "data\\levels.dat is in use by another program"},
        {19, kPatchFileInUse, "", "a file is in use by another program"},
        {14, kPatchDiskFull, "vessa32.dll", "the disk is full (writing vessa32.dll)"},
        {14, kPatchDiskFull, "", "the disk is full"},
        {3, kPatchCancelled, "", "cancelled"},
        {17, kPatchAccessDenied, "vido32.exe", "access to vido32.exe was denied"},
        {17, kPatchLeftoverInTheWay, "vido32.exe.vtnew~",
         "vido32.exe.vtnew~ is in the way: a leftover at one of the update engine's own names"},
        {17, kPatchBadJournal, "", "the journal of an earlier step is damaged; nothing was changed"},
        {17, kPatchCleanupPending, "",
         "the step was made, but its clean-up could not finish; the next run finishes it"},
        {17, kPatchIoError, "help\\vido.hlp", "help\\vido.hlp could not be read or written"},
        {19, kPatchFileUnreadable, "", "the patch file levtab.rtp is missing from the update folder or cannot be read"},
        {19, kPatchRecoveryFailed, "x.dat", "x.dat: an interrupted update could not be rolled back"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, StepCause(Step(c.row), c.cause, c.file)) << c.row << " " << c.cause;
}

TEST(UpdateLogText, EachStepWithItsResultAndForAFailureWhichFileAndWhy)
{
    StepReport notRun;
    const struct {
        const char *name;
        int row;
        StepReport report;
        const char *text;
    } cases[] = {
        {"success", 17, Report(0, true, 0, ""), "  Row 17  k78b.rtp    result 0: success\r\n"},
        {"in use", 19, Report(kPatchFileInUse, true, kPatchFileInUse, "data\\levels.dat"),
         "  Row 19  levtab.rtp  result 43: a file is in use by another program\r\n"
         "          data\\levels.dat is in use by another program\r\n"},
        {"a cause more precise than the result", 19, Report(kPatchRecoveryFailed, true, kPatchFileInUse, "a.dat"),
         "  Row 19  levtab.rtp  result 44: an interrupted update could not be rolled back\r\n"
         "          a.dat is in use by another program\r\n"},
        {"an engine that does not tell", 19, Report(kPatchFileInUse, false, 0, ""),
         "  Row 19  levtab.rtp  result 43: a file is in use by another program\r\n"
         "          a file is in use by another program (this engine does not tell which)\r\n"},
        {"an engine that does not tell, a step that does not apply", 3, Report(kPatchDoesNotApply, false, 0, ""),
         "  Row  3  k12bas.rtp  result 30: patch does not apply to these files\r\n"
         "          its files are neither Release 1 nor Release 2 of the base edition\r\n"},
        {"a result without words of its own", 1, Report(2, true, 2, ""),
         "  Row  1  k12lev.rtp  result 2: unknown result\r\n"},
        {"a missing patch file, whatever the engine tells", 19, Report(kPatchFileUnreadable, false, 0, ""),
         "  Row 19  levtab.rtp  result 20: patch file cannot be read\r\n"
         "          the patch file levtab.rtp is missing from the update folder or cannot be read\r\n"},
        {"an account with no cause", 1, Report(kPatchDoesNotApply, true, 0, ""),
         "  Row  1  k12lev.rtp  result 30: patch does not apply to these files\r\n"
         "          its files are neither Release 1 nor Release 2\r\n"},
        {"no engine call", 1, notRun,
         "  Row  1  k12lev.rtp  not run: the directory is too long for the engine's command line\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, LogStep(Step(c.row), c.report)) << c.name;
}

TEST(UpdateLogText, TheHeaderAndTheEndOfAChain)
{
    std::string h = LogHeader("2026-12-18 18:45:02", "8.0.1.0", "C:\\Program Files\\Brenvale\\Vantrell\\", 1);
    EXPECT_TRUE(AllLinesCrLf(h));
    EXPECT_NE(std::string::npos, h.find("Vantrell Patch 8.0.1.0, update started 2026-12-18 18:45:02\r\n"));
    EXPECT_NE(std::string::npos, h.find("\r\nDirectory: C:\\Program Files\\Brenvale\\Vantrell\\\r\n"));
    EXPECT_NE(std::string::npos, h.find("\r\nBackup: yes"));
    EXPECT_NE(std::string::npos, LogHeader("t", "v", "D:\\", 0).find("\r\nBackup: no\r\n"));

    EXPECT_EQ("Cancelled by the user during row 1 (k12lev.rtp): the update stopped there; rows 2 to 19 were not "
              "run.\r\n",
              LogStopped(Step(1)));
    EXPECT_EQ("Cancelled by the user during row 19 (levtab.rtp): the update stopped there.\r\n", LogStopped(Step(19)));
    std::string failed = LogChainFailed();
    EXPECT_TRUE(AllLinesCrLf(failed));
    EXPECT_NE(std::string::npos, failed.find("Shown to the user: \"Error:  Could not apply patch\"\r\n"));
}

TEST(UpdateLogText, TheConfirmationsFinding)
{
    ReleaseConfirmation c;
    c.editions.resize(2);
    c.editions[0].manifestFile = "r8base.vtm";
    c.editions[0].manifest.name = "Vantrell";
    c.editions[0].manifest.release = 8;
    c.editions[0].manifest.entries.resize(13);
    c.editions[1].manifestFile = "r8pro.vtm";
    c.editions[1].readResult = kPatchCorrupt;
    c.edition = 0;
    c.filesRead = 12;
    c.bytesRead = 11u << 20;

    c.confirmed = true;
    std::string yes = LogConfirmation(c, 38);
    EXPECT_TRUE(AllLinesCrLf(yes));
    EXPECT_NE(std::string::npos, yes.find("the release file r8pro.vtm of the update folder was refused: patch file is "
                                          "corrupt\r\n"))
        << yes;
    EXPECT_NE(std::string::npos, yes.find("Confirmation: the installation is Vantrell Release 8, every file checked"));
    EXPECT_NE(std::string::npos, yes.find("read 12 files, 11.0 MB, in 38 ms\r\n")) << yes;

    c.confirmed = false;
    c.editions[0].findings = {{"data/levels.dat", FindingKind::kOtherVersion},
                              {"data/levels.idx", FindingKind::kMissing},
                              {"data/old.cfg", FindingKind::kStillThere}};
    std::string no = LogConfirmation(c, 40);
    EXPECT_TRUE(AllLinesCrLf(no));
    EXPECT_NE(std::string::npos, no.find("Confirmation: the installation is NOT Vantrell Release 8 (the closest, "
                                         "r8base.vtm); 3 of the 13 files it names are not as they should be:\r\n"))
        << no;
    EXPECT_NE(std::string::npos, no.find("\r\n          data\\levels.dat is not the version of this release\r\n"));
    EXPECT_NE(std::string::npos, no.find("\r\n          data\\levels.idx is missing\r\n"));
    EXPECT_NE(std::string::npos, no.find("\r\n          data\\old.cfg is still there, but this release no longer "
                                         "has it\r\n"));

    c.edition = -1;
    EXPECT_NE(std::string::npos, LogConfirmation(c, 0).find("Confirmation: NOT made: no release file could be read."));
}

TEST(UpdateLog, EachUpdateIsAppended)
{
    std::string dir = MakeTempDir("log");
    std::string installDir = fs::u8path(dir).make_preferred().string() + static_cast<char>(fs::path::preferred_separator);
    for (int update = 0; update < 2; ++update) {
        CUpdateLog log;
        log.Begin(installDir, update);
        log.OnStep(Step(19), Report(kPatchFileInUse, true, kPatchFileInUse, "data\\levels.dat"));
        log.OnStopped(Step(19));
        EXPECT_TRUE(log.Complete());
    }
    std::ifstream in(fs::u8path(dir + "/VantrellPatch.log"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(AllLinesCrLf(text));
    size_t first = text.find("update started"), second = text.find("update started", first + 1);
    EXPECT_NE(std::string::npos, second) << "the second update did not overwrite the first";
    EXPECT_NE(std::string::npos, text.find("Backup: no\r\n"));
    EXPECT_NE(std::string::npos, text.find("Backup: yes", first));
    EXPECT_NE(std::string::npos, text.find("data\\levels.dat is in use by another program\r\n", second));
    RemoveTree(dir);
}

TEST(UpdateLog, ALogThatCannotBeWrittenStopsNothing)
{
    std::string dir = MakeTempDir("log");
    CUpdateLog log;
    log.Begin(dir + "/no such folder/", 0);
    log.OnStep(Step(1), Report(0, true, 0, ""));
    EXPECT_FALSE(log.Complete());
    RemoveTree(dir);
}
