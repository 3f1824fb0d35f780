#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "BadManifests.h"
#include "LogPlatform.h"

#include "PatchChain.h"
#include "Trees.h"
#include "UpdateLog.h"
#include "UpdateLogText.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Rows count from 1, as the log prints them, so row 1 is kChainSteps[0]. Nothing checks the range:
// row 0 would read in front of the array.
const ChainStep &Step(int row) { return kChainSteps[row - 1]; }

// Builds the report of a step that did reach the engine. With causeKnown false, the cause and file
// are what an engine leaves that gives no account, and the log has to word the failure from the
// result alone.
StepReport Report(int result, bool causeKnown, int cause, const char *file)
{
    StepReport r;
    r.called = true;
    r.result = result;
    r.causeKnown = causeKnown;
    r.cause = cause;
    // Copies at most one byte less than the array holds, so the last byte is not written here. The
    // terminator of a name that fills the rest must come from the initial value StepReport gives
    // the array.
    strncpy(r.file, file, sizeof r.file - 1);
    return r;
}

// Every line ends with CR LF, and nothing else breaks a line.
bool AllLinesCrLf(const std::string &text)
{
    // The length is tested first because size() - 2 would wrap round on a shorter text and make
    // compare throw. Empty text therefore counts as wrong, as does a last line without its end.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    // Looks at both halves of the pair: a line feed needs a carriage return before it, and a
    // carriage return needs a line feed after it. In "a\r\r\n" the first carriage return, at index
    // 1, is followed by another one, so the text is refused.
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
        {17, kPatchChangedAfterCheck, "",
         "the patch file k78b.rtp changed after the update checked it against the release seal; the step used none of "
         "it"},
        {19, kPatchRecoveryFailed, "x.dat", "x.dat: an interrupted update could not be rolled back"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, StepCause(Step(c.row), c.cause, c.file)) << c.row << " " << c.cause;
}

namespace {

StepReport Changed(int files)
{
    StepReport r = Report(0, true, 0, "");
    r.changed = files;
    return r;
}

StepReport Cancelled(int result, int cause)
{
    StepReport r = Report(result, true, cause, "");
    r.cancelled = true;
    return r;
}

// What the installation was found to be before the update: `edition` 0 for
// the base edition, 1 for Pro, -1 unknown; `release` 0 when not known.
StartingPoint Start(int edition, int release, bool exact = true)
{
    StartingPoint s;
    s.editions.resize(2);
    s.editions[0].manifestFile = "r8base.vtm";
    s.editions[0].manifest.name = "Vantrell";
    s.editions[0].manifest.release = 8;
    s.editions[1].manifestFile = "r8pro.vtm";
    s.editions[1].manifest.name = "Vantrell Pro";
    s.editions[1].manifest.release = 8;
    s.edition = edition;
    s.release = release;
    s.exact = exact;
    if (!exact)
        s.differences = {{"help/vido.hlp", FindingKind::kOtherVersion}};
    return s;
}

}  // namespace

TEST(UpdateLogText, EachStepWithItsResultAndWhatItChangedOrWhyNot)
{
    StepReport notRun;
    const StartingPoint base6 = Start(0, 6), base6Off = Start(0, 6, false), base8 = Start(0, 8), pro3 = Start(1, 3),
                        baseUnknown = Start(0, 0), unknown = Start(-1, 0);
    const std::string notKnown = "  Row  1  k12lev.rtp  result 30: patch does not apply to these files (whether the "
                                 "installation had passed it is not known)\r\n"
                                 "          its files are neither Release 1 nor Release 2\r\n";
    const struct {
        const char *name;
        int row;
        StepReport report;
        const StartingPoint *start;
        std::string text;
    } cases[] = {
        // Files changed, or none.
        {"files changed", 14, Changed(4), &base6, "  Row 14  k67all.rtp  result 0, changed 4 files\r\n"},
        {"one file changed", 19, Changed(1), nullptr, "  Row 19  levtab.rtp  result 0, changed 1 file\r\n"},
        {"files new already", 9, Changed(0), &base6,
         "  Row  9  k45all.rtp  result 0, changed nothing: its files were already as release 5 has them\r\n"},
        {"files new already, 6.0C", 13, Changed(0), nullptr,
         "  Row 13  k56bas.rtp  result 0, changed nothing: its files were already as 6.0C (release 6) has them\r\n"},
        {"files new already, Release 8", 17, Changed(0), &base8,
         "  Row 17  k78b.rtp    result 0, changed nothing: its files were already as Release 8 has them\r\n"},
        {"an engine without ordinal 6", 17, Changed(-1), &base6,
         "  Row 17  k78b.rtp    result 0: success (this engine does not tell whether it changed any file)\r\n"},
        // Does not apply: nothing to change, by what was found before the update.
        {"a release passed", 1, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "data\\levels.dat"), &base6,
         "  Row  1  k12lev.rtp  result 30, changed nothing: it takes release 1 to release 2, and the installation was "
         "6.0C (release 6) already\r\n"},
        {"6.0C passed", 14, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "vessa32.dll"), &base8,
         "  Row 14  k67all.rtp  result 30, changed nothing: it takes 6.0C (release 6) to release 7, and the "
         "installation was Release 8 already\r\n"},
        {"a release passed, closest", 2, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "help\\vido.hlp"),
         &base6Off,
         "  Row  2  k12all.rtp  result 30, changed nothing: it takes release 1 to release 2, and the installation was "
         "found closest to 6.0C (release 6)\r\n"},
        {"the Pro edition's step", 4, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "edition.ini"), &base6,
         "  Row  4  k12adv.rtp  result 30, changed nothing: it is for the Pro edition, and the installation is of the "
         "base edition\r\n"},
        {"the base edition's step, before its release", 16,
         Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "vido32.exe"), &pro3,
         "  Row 16  k67bas.rtp  result 30, changed nothing: it is for the base edition, and the installation is of the "
         "Pro edition\r\n"},
        {"the other edition's step, release unknown", 12, Report(kPatchDoesNotApply, false, 0, ""), &baseUnknown,
         "  Row 12  k56adv.rtp  result 30, changed nothing: it is for the Pro edition, and the installation is of the "
         "base edition\r\n"},
        // Does not apply where it should have: a failure.
        {"at its own release", 13, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "edition.ini"), &base6Off,
         "  Row 13  k56bas.rtp  result 30, FAILED: patch does not apply to these files\r\n"
         "          edition.ini is neither Release 5 nor Release 6 of the base edition\r\n"},
        {"before the release found", 7, Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "data\\maps\\m1.map"),
         &pro3,
         "  Row  7  k34all.rtp  result 30, FAILED: patch does not apply to these files\r\n"
         "          data\\maps\\m1.map is neither Release 3 nor Release 4\r\n"},
        {"an engine that does not tell, a step that does not apply", 3, Report(kPatchDoesNotApply, false, 0, ""),
         &pro3,
         "  Row  3  k12bas.rtp  result 30, changed nothing: it is for the base edition, and the installation is of the "
         "Pro edition\r\n"},
        // Does not apply, and what was there before the update is not known.
        {"no starting point", 1, Report(kPatchDoesNotApply, true, 0, ""), nullptr, notKnown},
        {"the edition unknown", 1, Report(kPatchDoesNotApply, true, 0, ""), &unknown, notKnown},
        {"the release unknown", 1, Report(kPatchDoesNotApply, true, 0, ""), &baseUnknown, notKnown},
        // Failures, with their cause.
        {"in use", 19, Report(kPatchFileInUse, true, kPatchFileInUse, "data\\levels.dat"), &base6,
         "  Row 19  levtab.rtp  result 43, FAILED: a file is in use by another program\r\n"
         "          data\\levels.dat is in use by another program\r\n"},
        {"a cause more precise than the result", 19, Report(kPatchRecoveryFailed, true, kPatchFileInUse, "a.dat"),
         &base6,
         "  Row 19  levtab.rtp  result 44, FAILED: an interrupted update could not be rolled back\r\n"
         "          a.dat is in use by another program\r\n"},
        {"an engine that does not tell", 19, Report(kPatchFileInUse, false, 0, ""), nullptr,
         "  Row 19  levtab.rtp  result 43, FAILED: a file is in use by another program\r\n"
         "          a file is in use by another program (this engine does not tell which)\r\n"},
        {"a result without words of its own", 1, Report(2, true, 2, ""), &base6,
         "  Row  1  k12lev.rtp  result 2, FAILED: unknown result\r\n"},
        {"a missing patch file, whatever the engine tells", 19, Report(kPatchFileUnreadable, false, 0, ""), &base6,
         "  Row 19  levtab.rtp  result 20, FAILED: patch file cannot be read\r\n"
         "          the patch file levtab.rtp is missing from the update folder or cannot be read\r\n"},
        {"the user cancelled", 3, Cancelled(kPatchCancelled, kPatchCancelled), &base6,
         "  Row  3  k12bas.rtp  result 40, stopped by the user: cancelled\r\n"},
        {"the user cancelled a step that does not apply", 1, Cancelled(kPatchDoesNotApply, kPatchDoesNotApply),
         &base6,
         "  Row  1  k12lev.rtp  result 30, stopped by the user: patch does not apply to these files\r\n"
         "          its files are neither Release 1 nor Release 2\r\n"},
        {"no engine call", 1, notRun, &base6,
         "  Row  1  k12lev.rtp  not run: the directory is too long for the engine's command line\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, LogStep(Step(c.row), c.report, c.start)) << c.name;
}

TEST(UpdateLogText, EachRowNotRunAndWhy)
{
    const struct {
        int row;
        RowNotRun why;
        const char *text;
    } cases[] = {
        {4, {RowNotRunWhy::kTwinSucceeded, &Step(3), 0},
         "  Row  4  k12adv.rtp  not run: row 3 succeeded, so its Pro twin is not needed\r\n"},
        {18, {RowNotRunWhy::kTwinSucceeded, &Step(17), 0},
         "  Row 18  k78a.rtp    not run: row 17 succeeded, so its Pro twin is not needed\r\n"},
        {15, {RowNotRunWhy::kLeadFailed, &Step(14), kPatchDoesNotApply},
         "  Row 15  k67adv.rtp  not run: row 14 did not apply, so rows 15 and 16 were not run\r\n"},
        {16, {RowNotRunWhy::kLeadFailed, &Step(14), kPatchFileInUse},
         "  Row 16  k67bas.rtp  not run: row 14 failed (result 43), so rows 15 and 16 were not run\r\n"},
        {19, {RowNotRunWhy::kNoRelease8, &Step(18), kPatchDoesNotApply},
         "  Row 19  levtab.rtp  not run: neither row 17 nor row 18 succeeded\r\n"},
        {5, {RowNotRunWhy::kCancelled, &Step(3), kPatchCancelled},
         "  Row  5  k23bas.rtp  not run: the update was cancelled during row 3\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, LogNotRun(Step(c.row), c.why)) << c.row;
    EXPECT_EQ("Steps, a line for every row of the chain: the engine's result and what the step changed, or why it "
              "was\r\nnot run (\"changed nothing\" is normal for a release the installation has passed and for the "
              "other edition's steps):\r\n",
              LogStepsIntro());
}

TEST(UpdateLogText, TheHeaderAndTheEndOfAChain)
{
    std::string h = LogHeader("2026-12-18 18:45:02", "8.0.1.0", "C:\\Program Files\\Brenvale\\Vantrell\\", 1);
    EXPECT_TRUE(AllLinesCrLf(h));
    // The fragments that begin with a line end pin their text to the start of a line. "Backup:
    // yes" is matched without a line end, which leaves open what follows it, while "Backup: no"
    // must end its line at once.
    EXPECT_NE(std::string::npos, h.find("Vantrell Patch 8.0.1.0, update started 2026-12-18 18:45:02\r\n"));
    EXPECT_NE(std::string::npos, h.find("\r\nDirectory: C:\\Program Files\\Brenvale\\Vantrell\\\r\n"));
    EXPECT_NE(std::string::npos, h.find("\r\nBackup: yes"));
    EXPECT_NE(std::string::npos, LogHeader("t", "v", "D:\\", 0).find("\r\nBackup: no\r\n"));

    // The rows not run are counted from the one after the cancelled step: row 1 leaves "rows 2 to
    // 19". Row 19 is the last, leaves none, and so the clause must be missing altogether.
    EXPECT_EQ("Cancelled by the user during row 1 (k12lev.rtp): the update stopped there; rows 2 to 19 were not "
              "run.\r\n",
              LogStopped(Step(1)));
    EXPECT_EQ("Cancelled by the user during row 19 (levtab.rtp): the update stopped there.\r\n", LogStopped(Step(19)));
    std::string failed = LogChainFailed();
    EXPECT_TRUE(AllLinesCrLf(failed));
    EXPECT_NE(std::string::npos, failed.find("Shown to the user: \"Error:  Could not apply patch\"\r\n"));
}

TEST(UpdateLogText, AnUpdateFolderNotAsSealedNamesTheFileAndWhy)
{
    // The usual form is the file, the words for the result and its number. A file that cannot be
    // read has a wording of its own, and damage without a file name is told of the update folder
    // as a whole.
    const struct {
        ReleaseDamage damage;
        const char *line;
    } cases[] = {
        {{kPatchNotAsSealed, "k78b.rtp"}, "Update files damaged: k78b.rtp: the file is not as the release seal lists it "
                                          "(result 58); the update stopped before it changed anything.\r\n"},
        {{kPatchFileUnreadable, "levtab.rtp"}, "Update files damaged: levtab.rtp is missing or cannot be read (result "
                                               "20); the update stopped before it changed anything.\r\n"},
        {{kPatchSealForeign, "release.sig"}, "Update files damaged: release.sig: the release seal is not signed by the "
                                             "release's key (result 56); the update stopped before it changed "
                                             "anything.\r\n"},
        {{kPatchLinkInPath, ""}, "Update files damaged: the update folder cannot be held safe: a path in the directory "
                                 "passes through a link (result 31); the update stopped before it changed anything.\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.line, LogReleaseDamaged(c.damage));
}

TEST(UpdateLogText, TheConfirmationsFinding)
{
    ReleaseConfirmation c;
    c.editions.resize(2);
    c.editions[0].manifestFile = "r8base.vtm";
    c.editions[0].manifest.name = "Vantrell";
    c.editions[0].manifest.release = 8;
    // These 13 entries keep their initial release range and are the ones the log must count. With
    // the four added below the manifest holds 17, so a text that simply took the number of entries
    // would say 17 instead of 13.
    c.editions[0].manifest.entries.resize(13);
    // Entries of an earlier release are not files Release 8 names.
    c.editions[0].manifest.earlier = {3};
    for (int i = 0; i < 4; ++i) {
        ManifestEntry earlier;
        earlier.first = earlier.last = 3;
        c.editions[0].manifest.entries.push_back(earlier);
    }
    c.editions[1].manifestFile = "r8pro.vtm";
    // The second edition's manifest could not be used. The report has to name it and say why, even
    // though the first edition was enough to confirm the installation.
    c.editions[1].readResult = kPatchCorrupt;
    c.edition = 0;
    c.filesRead = 12;
    // 11 shifted by 20 bits is 11 * 1,048,576 = 11,534,336 bytes, which the log must show as 11.0
    // MB: its megabyte is 2 to the power of 20.
    c.bytesRead = 11u << 20;

    c.confirmed = true;
    std::string yes = LogConfirmation(c, 38);
    EXPECT_TRUE(AllLinesCrLf(yes));
    EXPECT_NE(std::string::npos, yes.find("the release file r8pro.vtm of the update folder was refused: patch file is "
                                          "corrupt\r\n"))
        << yes;
    EXPECT_NE(std::string::npos, yes.find("Confirmation: the installation is Vantrell Release 8, every file checked"));
    EXPECT_NE(std::string::npos, yes.find("read 12 files, 11.0 MB, in 38 ms\r\n")) << yes;

    // Reuses the same object for the opposite finding, so the count of 13 is checked again, now in
    // the text. The paths below have the manifest's forward slashes, and the log must print them
    // with backslashes.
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

    // No edition could be judged, so the log must say that the confirmation was not made at all.
    // That is different from finding that the installation is not Release 8.
    c.edition = -1;
    EXPECT_NE(std::string::npos, LogConfirmation(c, 0).find("Confirmation: NOT made: no release file could be read."));
}

TEST(UpdateLog, EachUpdateIsAppended)
{
    std::string dir = MakeTempDir("log");
    // The log's file name is appended directly to this directory, so the separator at its end is
    // needed.
    std::string installDir = fs::u8path(dir).make_preferred().string() + static_cast<char>(fs::path::preferred_separator);
    // The loop counter doubles as the backup flag: the first update logs "Backup: no", the second
    // "Backup: yes". Each round has a new CUpdateLog, as separate runs of the updater would, so
    // appending cannot rest on anything the object remembers.
    for (int update = 0; update < 2; ++update) {
        CUpdateLog log;
        log.Begin(installDir, update);
        log.OnStep(Step(19), Report(kPatchFileInUse, true, kPatchFileInUse, "data\\levels.dat"));
        log.OnStopped(Step(19));
        EXPECT_TRUE(log.Complete());
    }
    // Read as binary, because text mode on Windows would turn CR LF into a bare line feed and the
    // check of the line ends would fail.
    std::ifstream in(fs::u8path(dir + "/VantrellPatch.log"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(AllLinesCrLf(text));
    size_t first = text.find("update started"), second = text.find("update started", first + 1);
    EXPECT_NE(std::string::npos, second) << "the second update did not overwrite the first";
    EXPECT_NE(std::string::npos, text.find("Backup: no\r\n"));
    EXPECT_NE(std::string::npos, text.find("Backup: yes", first));
    // Searched from the second header on, so that the first update's identical line cannot satisfy
    // it.
    EXPECT_NE(std::string::npos, text.find("data\\levels.dat is in use by another program\r\n", second));
    RemoveTree(dir);
}

namespace {

// A file that cannot be opened gives an empty string, so a test that looks for text in a missing
// log fails at its own expectation.
std::string ReadText(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary folder the log falls back to, for the test's duration.
class TemporaryFolderAs {
public:
    // Takes a copy of the old value before Set runs, because changing the environment may
    // invalidate the pointer getenv returned. m_had remembers whether the variable existed at all.
    explicit TemporaryFolderAs(const std::string &dir)
    {
        const char *old = std::getenv(kName);
        m_had = old != nullptr;
        m_old = old ? old : "";
        Set(dir);
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests get the temporary
    // folder they would have had.
    ~TemporaryFolderAs()
    {
        if (m_had)
            Set(m_old);
        else
            Set(std::string());
    }

private:
#if defined(_WIN32)
    // TMP is the variable Windows consults first for the temporary folder. An empty value passed
    // to _putenv_s removes the variable, and the other branch does the same by calling unsetenv,
    // so an empty string means "not set" to both.
    static constexpr const char *kName = "TMP";
    static void Set(const std::string &v) { _putenv_s(kName, v.c_str()); }
#else
    static constexpr const char *kName = "TMPDIR";
    static void Set(const std::string &v)
    {
        if (v.empty())
            unsetenv(kName);
        else
            setenv(kName, v.c_str(), 1);
    }
#endif
    bool m_had = false;
    std::string m_old;
};

}  // namespace

// The step lines of a report know what its header found before the update.
TEST(UpdateLog, StepLinesByWhatWasFoundBeforeTheUpdate)
{
    std::string dir = MakeTempDir("log");
    std::string installDir = fs::u8path(dir).make_preferred().string() + static_cast<char>(fs::path::preferred_separator);
    const StartingPoint base6 = Start(0, 6);
    const StepReport passed = Report(kPatchDoesNotApply, true, kPatchDoesNotApply, "");
    for (const StartingPoint *start : {&base6, static_cast<const StartingPoint *>(nullptr)}) {
        CUpdateLog log;
        log.Begin(installDir, 0, start);
        log.OnStep(Step(1), passed);
        log.OnNotRun(Step(18), {RowNotRunWhy::kTwinSucceeded, &Step(17), 0});
    }
    std::string text = ReadText(dir + "/VantrellPatch.log");
    size_t second = text.find("update started", text.find("update started") + 1);
    ASSERT_NE(std::string::npos, second);
    const std::string withStart = LogStep(Step(1), passed, &base6);
    EXPECT_EQ(withStart, text.substr(text.find("  Row  1"), withStart.size()));
    EXPECT_NE(std::string::npos, text.find(LogStep(Step(1), passed, nullptr), second)) << "a report without one";
    EXPECT_NE(std::string::npos, text.find("  Row 18  k78a.rtp    not run: row 17 succeeded", second));
    RemoveTree(dir);
}

TEST(UpdateLog, ALogThatCannotBeWrittenStopsNothing)
{
    std::string dir = MakeTempDir("log");
    // Neither the installation nor the temporary folder can take it.
    TemporaryFolderAs temp(dir + "/no temporary folder");
    CUpdateLog log;
    // Begin and OnStep must come back normally although no file can be opened in either place. The
    // failure shows in Complete and in the empty Path, and an update goes on regardless.
    log.Begin(dir + "/no such folder/", 0);
    log.OnStep(Step(1), Report(0, true, 0, ""));
    EXPECT_FALSE(log.Complete());
    EXPECT_EQ("", log.Path());
    RemoveTree(dir);
}

TEST(UpdateLog, AnInstallationThatCannotBeWrittenHasItsReportInTheTemporaryFolder)
{
    std::string dir = MakeTempDir("log");
    std::string tempDir = MakeTempDir("log-temp");
    TemporaryFolderAs temp(tempDir);
    // The folder is never created, which makes the installation unwritable in a way that does not
    // depend on the account the tests run under.
    std::string installDir = dir + "/no such folder/";
    // Twice, so that the fallback file is shown to be appended to as well. Both rounds must report
    // success: a log that found its second place counts as complete.
    for (int update = 0; update < 2; ++update) {
        CUpdateLog log;
        log.Begin(installDir, 0);
        log.OnStep(Step(19), Report(kPatchFileInUse, true, kPatchFileInUse, "data\\levels.dat"));
        EXPECT_TRUE(log.Complete());
        EXPECT_FALSE(log.InInstallation());
        EXPECT_EQ(TemporaryFolder() + "VantrellPatch.log", log.Path());
    }
    std::string text = ReadText(tempDir + "/VantrellPatch.log");
    EXPECT_TRUE(AllLinesCrLf(text));
    size_t first = text.find("update started"), second = text.find("update started", first + 1);
    EXPECT_NE(std::string::npos, second) << "appended, as in the installation";
    // Matches header lines in one piece, so nothing may come between the directory, the backup
    // line and the reason for the report being here. The reason names the full path that was
    // tried.
    EXPECT_NE(std::string::npos,
              text.find("Directory: " + installDir + "\r\nBackup: no\r\n(This report is here because " + installDir +
                        "VantrellPatch.log could not be written.)\r\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("data\\levels.dat is in use by another program\r\n", second));
    // The log must not have made the missing folder in its attempt to write there.
    EXPECT_FALSE(fs::exists(fs::u8path(installDir)));
    RemoveTree(dir);
    RemoveTree(tempDir);
}

namespace {

// Closes fail on demand after closing, as a close does that reports a write
// the system could not finish (a full disk behind a network share).
std::atomic<int> g_failingCloses{0};

#if defined(_WIN32)
// Holds the system's CloseHandle once the import entry has been replaced. It is also the mark that
// this has been done: null means not yet.
decltype(&CloseHandle) g_closeHandle = nullptr;

// Closes the handle for real before it reports failure, so nothing leaks and the caller must not
// close again. The count goes down only on a close that worked, which lets a test read a count of
// 0 as proof that a close took place. Any successful close that comes through the replaced entry
// uses it up, not just the log's.
BOOL WINAPI CloseHandleFailingOnDemand(HANDLE h)
{
    const BOOL r = g_closeHandle(h);
    if (r && g_failingCloses > 0) {
        --g_failingCloses;
        SetLastError(ERROR_HANDLE_DISK_FULL);
        return FALSE;
    }
    return r;
}

// The test program's own calls of CloseHandle, the log's among them, go
// through its import table: the entry is pointed at the stand-in above.
bool CloseHandleFailsOnDemand()
{
    if (g_closeHandle != nullptr)
        return true;
    // The handle of the running program is the address its image is loaded at. The positions in
    // the import tables are offsets from it, hence the base added at each step below.
    auto *base = reinterpret_cast<unsigned char *>(GetModuleHandleW(nullptr));
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name != 0;
         ++d) {
        // Compared without regard to case, since the spelling of the library's name in the import
        // table is not fixed. The search goes on to the following descriptors if this one does not
        // have the function.
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), "kernel32.dll") != 0)
            continue;
        // Two arrays that run side by side: the first still holds the names, while the loader has
        // put the functions' addresses into the second. They must advance together, so that the
        // entry found belongs to the name just compared.
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *entries = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            // An import by ordinal has no name. Its value is a number, and following it as an
            // offset would read some unrelated place.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "CloseHandle") != 0)
                continue;
            DWORD was = 0;
            // The page with the entry may be read-only, so writing without this could crash the
            // test program. The previous protection is kept in "was" and put back after the
            // change.
            if (!VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, PAGE_READWRITE, &was))
                return false;
            g_closeHandle = reinterpret_cast<decltype(&CloseHandle)>(entries->u1.Function);
            entries->u1.Function = reinterpret_cast<decltype(entries->u1.Function)>(&CloseHandleFailingOnDemand);
            return VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, was, &was) != 0;
        }
    }
    return false;
}
#endif

}  // namespace

#if !defined(_WIN32)
// The test program is linked with close() wrapped.
extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd)
{
    const int r = __real_close(fd);
    if (r == 0 && g_failingCloses > 0) {
        --g_failingCloses;
        errno = EIO;
        return -1;
    }
    return r;
}
#endif

// A piece of the log whose close fails is a piece not written: the log says
// it is incomplete.
TEST(UpdateLog, ACloseThatFailsIsAPieceNotWritten)
{
#if defined(_WIN32)
    ASSERT_TRUE(CloseHandleFailsOnDemand());
#endif
    std::string dir = MakeTempDir("log");
    // Set directly before the call it is meant for, because the next close that succeeds consumes
    // it, whoever makes it. AppendToFile has to return false although its bytes may already have
    // reached the file.
    g_failingCloses = 1;
    EXPECT_FALSE(AppendToFile(dir + "/piece.log", "a line\r\n"));
    EXPECT_EQ(0, g_failingCloses.load()) << "the file was never closed";
    CUpdateLog log;
    // Begins with no failure pending, and the log must be complete at this point. Otherwise the
    // result after the step could come from the header and prove nothing about the step.
    log.Begin(fs::u8path(dir).make_preferred().string() + static_cast<char>(fs::path::preferred_separator), 0);
    ASSERT_TRUE(log.Complete());
    g_failingCloses = 1;
    log.OnStep(Step(1), Report(0, true, 0, ""));
    // A count back at 0 shows that OnStep closed the file itself, so the failure was seen with the
    // piece it belongs to.
    EXPECT_EQ(0, g_failingCloses.load());
    EXPECT_FALSE(log.Complete());
    RemoveTree(dir);
}

#if !defined(_WIN32)
// Whatever stands at the log's name that is not a plain file of its own is
// never written through: the report goes to the temporary folder.
TEST(UpdateLog, NeverWrittenThroughALink)
{
    // Each make puts something at the log's name before the log begins. Following the link to
    // nothing would create the missing target. A second name shares the other file's content
    // without being a link, so a test for links alone would not notice it. Opening a pipe for
    // writing can block until someone reads, so a log that simply opened it could hang the test.
    const struct {
        const char *name;
        void (*make)(const std::string &log, const std::string &victim);
    } cases[] = {
        {"a link to another file", [](const std::string &log, const std::string &victim) {
             ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
         }},
        {"a link to nothing", [](const std::string &log, const std::string &victim) {
             ASSERT_EQ(0, symlink((victim + ".none").c_str(), log.c_str()));
         }},
        {"a second name of another file", [](const std::string &log, const std::string &victim) {
             ASSERT_EQ(0, link(victim.c_str(), log.c_str()));
         }},
        {"a folder", [](const std::string &log, const std::string &) { fs::create_directory(log); }},
        {"a pipe", [](const std::string &log, const std::string &) { ASSERT_EQ(0, mkfifo(log.c_str(), 0600)); }},
    };
    for (const auto &c : cases) {
        std::string dir = MakeTempDir("log-link");
        std::string tempDir = MakeTempDir("log-link-temp");
        // Has to be in place before Begin, which is where the log may turn to the temporary
        // folder.
        TemporaryFolderAs temp(tempDir);
        std::string victim = dir + "/victim.txt";
        // The unnamed stream is closed at the end of the statement, so the content is on disk
        // before the link is made.
        std::ofstream(victim, std::ios::binary) << "someone else's";
        c.make(dir + "/VantrellPatch.log", victim);
        CUpdateLog log;
        log.Begin(dir + "/", 0);
        log.OnStep(Step(1), Report(0, true, 0, ""));
        // The other file must be untouched, and the step must still be found in the temporary
        // folder below. Without that second half, a log that merely gave up would pass.
        EXPECT_EQ("someone else's", ReadText(victim)) << c.name;
        EXPECT_FALSE(fs::exists(victim + ".none")) << c.name;
        EXPECT_FALSE(log.InInstallation()) << c.name;
        EXPECT_NE(std::string::npos, ReadText(tempDir + "/VantrellPatch.log").find("Row  1  k12lev.rtp")) << c.name;
        RemoveTree(dir);
        RemoveTree(tempDir);
    }
}
#else
// The same on Windows: a second name of another file, a link and a folder
// at the log's name are never written through. (A Unix link under Wine,
// which only Linux can make, is the ui scenario log_through_link's.)
TEST(UpdateLog, NeverWrittenThroughALink)
{
    // Here make returns whether the thing could be set up. Creating a symbolic link on Windows may
    // need a privilege the account lacks, and such a case is reported and passed over instead of
    // failing.
    const struct {
        const char *name;
        bool (*make)(const fs::path &log, const fs::path &victim);
    } cases[] = {
        {"a second name of another file",
         [](const fs::path &log, const fs::path &victim) {
             return CreateHardLinkW(log.c_str(), victim.c_str(), nullptr) != 0;
         }},
        {"a link to another file",
         [](const fs::path &log, const fs::path &victim) {
             // Only where it is a link as Windows has them (Wine makes
             // something else of it, which leads nowhere).
             DWORD a = CreateSymbolicLinkW(log.c_str(), victim.c_str(), 0) ? GetFileAttributesW(log.c_str())
                                                                          : INVALID_FILE_ATTRIBUTES;
             // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit among them, so it must be
             // ruled out before the bit is tested.
             return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
         }},
        {"a folder", [](const fs::path &log, const fs::path &) { return fs::create_directory(log); }},
    };
    for (const auto &c : cases) {
        std::string dir = MakeTempDir("log-link");
        std::string tempDir = MakeTempDir("log-link-temp");
        TemporaryFolderAs temp(fs::u8path(tempDir).make_preferred().string());
        fs::path victim = fs::u8path(dir) / "victim.txt";
        std::ofstream(victim, std::ios::binary) << "someone else's";
        if (!c.make(fs::u8path(dir) / "VantrellPatch.log", victim)) {
            std::printf("%s: cannot be made here, not tried\n", c.name);
            // Both folders are removed here because continue skips the removal at the end of the
            // loop.
            RemoveTree(dir);
            RemoveTree(tempDir);
            continue;
        }
        CUpdateLog log;
        log.Begin(fs::u8path(dir).make_preferred().string() + "\\", 0);
        log.OnStep(Step(1), Report(0, true, 0, ""));
        EXPECT_EQ("someone else's", ReadText(victim.u8string())) << c.name;
        EXPECT_FALSE(log.InInstallation()) << c.name;
        EXPECT_NE(std::string::npos, ReadText(tempDir + "/VantrellPatch.log").find("Row  1  k12lev.rtp")) << c.name;
        RemoveTree(dir);
        RemoveTree(tempDir);
    }
}
#endif

TEST(UpdateLogText, TheRunsBeginCommitAndUndo)
{
    RunReport none;
    RunReport ok;
    ok.called = true;
    auto with = [](int result, const std::string &lines) {
        RunReport r = ParseRunReport(lines);
        r.called = true;
        r.result = result;
        return r;
    };
    const struct {
        const char *name;
        std::string text, expected;
    } cases[] = {
        {"an engine without runs", LogRunBegin(none),
         "Run: this engine does not keep an update whole (it has no export ordinal 3): each step stays as it "
         "ends.\r\n"},
        {"begun", LogRunBegin(ok), "Run: begun; should the update not succeed, every file it changes is put back.\r\n"},
        {"begun after putting back a run cut short",
         LogRunBegin(with(0, "restored vido32.exe\nremoved data\\levels.idx\n")),
         "Run: begun, after an earlier update that was cut short was put back:\r\n"
         "          restored vido32.exe\r\n"
         "          removed data\\levels.idx (the update had added it)\r\n"},
        {"not begun: a run cut short that cannot be put back yet",
         LogRunBegin(with(53, "restored vido32.exe\nunfinished data\\levels.dat\n")),
         "Run: NOT begun: an earlier update that was cut short could not all be put back yet (result 53: the update "
         "could not all be put back yet; the next call finishes it):\r\n"
         "          restored vido32.exe\r\n"
         "          unfinished data\\levels.dat (could not be put back now)\r\n"},
        {"not begun", LogRunBegin(with(49, "")), "Run: NOT begun: result 49: access to a file was denied\r\n"},
        {"not begun over a journal of an earlier update",
         [&] {
             RunReport r = with(59, "");
             r.failedFile = ".vtpatch.run";
             return LogRunBegin(r);
         }(),
         "Run: NOT begun: result 59: a journal left from an earlier update or another folder, not the one this update "
         "is to finish; nothing was changed\r\n          at .vtpatch.run\r\n"},
        {"no commit without a run", LogRunCommit(none), ""},
        {"kept", LogRunCommit(with(0, "backup backup\n")),
         "Run: kept.\r\n          the backup copies of this update are in backup\\\r\n"},
        {"kept, with an earlier backup there", LogRunCommit(with(0, "backup backup (2)\n")),
         "Run: kept.\r\n          the backup copies of this update are in backup (2)\\ (backup\\ is from an earlier "
         "update and was left as it was)\r\n"},
        {"kept, clean-up pending", LogRunCommit(with(50, "")),
         "Run: kept (result 50: the update was made, but its clean-up could not finish; the next update finishes "
         "it).\r\n"},
        {"not kept", LogRunCommit(with(41, "")),
         "Run: could not be kept: result 41: read or write error; it is put back instead.\r\n"},
        {"undone, nothing to put back", LogRunUndo(with(0, "")), "Run: undone: the update had changed nothing.\r\n"},
        {"undone", LogRunUndo(with(0, "backup backup (2)\nrestored vido32.exe\nremoved data\\levels.idx\nkept "
                                      "data\\maps\\m3.map\nsomething new\n")),
         "Run: undone: every file the update changed is put back as it was before it:\r\n"
         "          the backup this update had made, backup (2)\\, was removed\r\n"
         "          restored vido32.exe\r\n"
         "          removed data\\levels.idx (the update had added it)\r\n"
         "          kept data\\maps\\m3.map (the update had added it; changed since, so left where it is)\r\n"
         "          something new\r\n"},
        {"not all put back", LogRunUndo(with(53, "restored vessa32.dll\nunfinished vido32.exe\n")),
         "Run: NOT all put back (result 53: the update could not all be put back yet; the next call finishes it); "
         "the next Update finishes it:\r\n"
         "          restored vessa32.dll\r\n"
         "          unfinished vido32.exe (could not be put back now)\r\n"},
        {"not undone", LogRunUndo(with(52, "")),
         "Run: could not be undone: result 52: no update of this directory is open in this process\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, c.text) << c.name;
}

namespace {

// An installation and the two editions' manifests on real folders, as in
// the release package: Pro has a library of its own.
class StartingPointTest : public ::testing::Test {
protected:
    // Written as files because Find and Confirm read them from a folder. These manifests describe
    // Release 8 alone; tests that need earlier releases write others over them.
    void SetUp() override
    {
        manifests = MakeTempDir("start-manifests");
        install = MakeTempDir("start-install");
        Write(manifests + "/r8base.vtm", ManifestOf("Vantrell", kBase8));
        Write(manifests + "/r8pro.vtm", ManifestOf("Vantrell Pro", kPro8));
    }
    void TearDown() override
    {
        RemoveTree(manifests);
        RemoveTree(install);
    }
    // Adds an entry for a file that must not be there, and it counts among the files the manifest
    // names: 3 + 1 = 4 for the base edition, 4 + 1 = 5 for Pro.
    static ReleaseManifest ManifestOf(const std::string &name, const Tree &tree)
    {
        ReleaseManifest m;
        m.release = 8;
        m.name = name;
        for (const auto &[path, content] : tree)
            m.entries.push_back(Present(path, content));
        m.entries.push_back(Absent("data/old.cfg"));
        return m;
    }
    // The manifest of Release 8 that describes earlier releases too.
    static ReleaseManifest Composed(const std::string &name, const std::map<int, Tree> &releases)
    {
        // Each release gets its own list of entries, and ComposeReleaseManifest makes one manifest
        // of Release 8 out of them. A file missing from a release's tree is simply not in that
        // release's list.
        std::map<int, std::vector<ManifestEntry>> files;
        for (const auto &[release, tree] : releases)
            for (const auto &[path, content] : tree)
                files[release].push_back(Present(path, content));
        return ComposeReleaseManifest(name, 8, files);
    }
    static void Write(const std::string &path, const ReleaseManifest &m)
    {
        std::vector<uint8_t> bytes = WriteReleaseManifest(m);
        std::ofstream(fs::u8path(path), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string SystemPath(const std::string &dir)
    {
        return fs::u8path(dir).make_preferred().string() + static_cast<char>(fs::path::preferred_separator);
    }
    StartingPoint Find() const
    {
        // The order of the names decides the edition numbers: the tests take 0 for the base
        // edition and 1 for Pro, so the two must not be exchanged. Confirm passes them in the same
        // order.
        return FindStartingPoint(SystemPath(manifests), SystemPath(install),
                                 {kReleaseManifestNames[0], kReleaseManifestNames[1]});
    }
    // startEdition is the edition found before the update, as an index into the names; -1 leaves
    // the choice to the closest match.
    ReleaseConfirmation Confirm(int startEdition) const
    {
        return ConfirmRelease(SystemPath(manifests), SystemPath(install),
                              {kReleaseManifestNames[0], kReleaseManifestNames[1]}, startEdition);
    }

    // The short strings stand for file contents. Both editions have the same help and levels
    // files, so only vido32.exe and vidopro.dll tell them apart.
    const Tree kBase8 = {{"vido32.exe", "program 8"}, {"help/vido.hlp", "help 8"}, {"data/levels.dat", "levels 8"}};
    const Tree kPro8 = {{"vido32.exe", "pro 8"}, {"vidopro.dll", "pro lib 8"}, {"help/vido.hlp", "help 8"},
                        {"data/levels.dat", "levels 8"}};
    std::string manifests, install;
};

}  // namespace

TEST_F(StartingPointTest, TheLogNamesTheEditionAndReleaseFoundBeforeTheUpdate)
{
    const Tree base1 = {{"vido32.exe", "program 1"}, {"help/vido.hlp", "help 1"}, {"data/levels.dat", "levels 1"},
                        {"data/old.cfg", "old"}};
    Tree pro1 = base1;
    pro1["vido32.exe"] = "pro 1";
    pro1["vidopro.dll"] = "pro lib 1";
    // The Pro edition's other files as the base edition's Release 8 has them:
    // closer to it than to Pro's, by the count of files.
    Tree proNearBase = kBase8;
    // Against the base edition all three files it has match. Against Pro two differ, vido32.exe
    // and this library, so only the presence of vidopro.dll speaks for Pro.
    proNearBase["vidopro.dll"] = "pro lib 6";
    // Releases 3 and 6 (6.0C) of both editions, for the manifests that
    // describe them.
    const Tree base3 = {{"vido32.exe", "program 3"}, {"help/vido.hlp", "help 3"}, {"data/levels.dat", "levels 3"},
                        {"data/old.cfg", "old"}};
    // Has the same levels file as release 3, so that file alone cannot tell the two releases
    // apart. It has no data/old.cfg, which makes a leftover copy of that file a difference from
    // release 6.
    const Tree base6 = {{"vido32.exe", "program 6"}, {"help/vido.hlp", "help 6"}, {"data/levels.dat", "levels 3"}};
    Tree pro3 = base3, pro6 = base6;
    pro3["vido32.exe"] = "pro 3";
    pro3["vidopro.dll"] = "pro lib 3";
    pro6["vido32.exe"] = "pro 6";
    pro6["vidopro.dll"] = "pro lib 6";
    // Each variant starts as an exact copy and is then moved off its release. base6ByHand differs
    // from release 6 in one file, but from release 3 in three: the program, the help and the
    // absent old.cfg. pro3Far is two files away from release 3 and five from release 6, so release
    // 3 must be named the closest.
    Tree base6ByHand = base6, base6WithOld = base6, pro3Far = pro3, base8Off = kBase8;
    base6ByHand["help/vido.hlp"] = "help 6, by hand";
    base6WithOld["data/old.cfg"] = "old";
    pro3Far["vido32.exe"] = "pro 3, patched by hand";
    pro3Far.erase("data/levels.dat");
    base8Off["data/levels.dat"] = "levels 9";
    const std::map<int, Tree> baseReleases = {{3, base3}, {6, base6}, {8, kBase8}};
    const std::map<int, Tree> proReleases = {{3, pro3}, {6, pro6}, {8, kPro8}};
    // noManifests removes both release files again; earlierReleases writes manifests that describe
    // releases 3, 6 and 8 instead of 8 alone. The expected line must follow the directory line
    // directly, and where it ends in the backup line nothing may stand between the two.
    const struct {
        const char *name;
        Tree tree;
        bool noManifests;
        bool earlierReleases;
        std::string line;
    } cases[] = {
        {"base Release 8", kBase8, false, false,
         "Found before the update: Vantrell Release 8, every file as r8base.vtm has it\r\n"},
        {"Pro Release 8", kPro8, false, false,
         "Found before the update: Vantrell Pro Release 8, every file as r8pro.vtm has it\r\n"},
        {"an earlier base", base1, false, false,
         "Found before the update: Vantrell (no file that only Vantrell Pro has is there), release unknown: not "
         "Release 8\r\n          (the release files describe Release 8 only: one earlier release cannot be told "
         "from another)\r\n"},
        {"an earlier Pro", pro1, false, false,
         "Found before the update: Vantrell Pro (vidopro.dll is there), release unknown: not Release 8\r\n"},
        {"Pro with the base edition's files", proNearBase, false, false,
         "Found before the update: Vantrell Pro (vidopro.dll is there), release unknown: not Release 8\r\n"},
        {"no release files", base1, true, false,
         "Found before the update: edition and release unknown (no release file could be read)\r\n"},
        // The manifests describe releases 3 and 6 as well.
        {"base 6.0C", base6, false, true,
         "Found before the update: Vantrell 6.0C (release 6), every file as r8base.vtm has it\r\nBackup: no\r\n"},
        {"Pro release 3", pro3, false, true,
         "Found before the update: Vantrell Pro release 3, every file as r8pro.vtm has it\r\nBackup: no\r\n"},
        {"base Release 8, with earlier releases", kBase8, false, true,
         "Found before the update: Vantrell Release 8, every file as r8base.vtm has it\r\nBackup: no\r\n"},
        {"base 6.0C, a file changed", base6ByHand, false, true,
         "Found before the update: Vantrell (no file that only Vantrell Pro has is there), closest to 6.0C "
         "(release 6; 1 file differs):\r\n"
         "          help\\vido.hlp is not the version of 6.0C (release 6)\r\nBackup: no\r\n"},
        {"base 6.0C, a file of an earlier release left", base6WithOld, false, true,
         "Found before the update: Vantrell (no file that only Vantrell Pro has is there), closest to 6.0C "
         "(release 6; 1 file differs):\r\n"
         "          data\\old.cfg is there, but 6.0C (release 6) does not have it\r\nBackup: no\r\n"},
        {"Pro near release 3", pro3Far, false, true,
         "Found before the update: Vantrell Pro (vidopro.dll is there), closest to release 3 (2 files differ):\r\n"
         "          data\\levels.dat is missing\r\n"
         "          vido32.exe is not the version of release 3\r\nBackup: no\r\n"},
        {"base near Release 8", base8Off, false, true,
         "Found before the update: Vantrell (no file that only Vantrell Pro has is there), closest to Release 8 "
         "(1 file differs):\r\n"
         "          data\\levels.dat is not the version of Release 8\r\nBackup: no\r\n"},
    };
    for (const auto &c : cases) {
        // Starts every case with an empty folder. A vidopro.dll left by an earlier case would turn
        // a base installation into Pro.
        RemoveTree(install);
        install = MakeTempDir("start-install");
        WriteTree(install, c.tree);
        // Both manifests are written anew each time, since the case before may have deleted them
        // or composed them from other releases.
        Write(manifests + "/r8base.vtm", c.earlierReleases ? Composed("Vantrell", baseReleases)
                                                           : ManifestOf("Vantrell", kBase8));
        Write(manifests + "/r8pro.vtm", c.earlierReleases ? Composed("Vantrell Pro", proReleases)
                                                          : ManifestOf("Vantrell Pro", kPro8));
        if (c.noManifests) {
            fs::remove(fs::u8path(manifests + "/r8base.vtm"));
            fs::remove(fs::u8path(manifests + "/r8pro.vtm"));
        }
        StartingPoint start = Find();
        // The header gets a fixed directory, separate from the real one Find looked at, so the
        // expected text does not depend on the temporary folder's name.
        std::string header = LogHeader("t", "v", "C:\\V\\", 0, &start);
        EXPECT_TRUE(AllLinesCrLf(header)) << c.name;
        EXPECT_NE(std::string::npos, header.find("\r\nDirectory: C:\\V\\\r\n" + c.line)) << c.name << "\n" << header;
    }
}

// What cannot be had from real folders here (a file that cannot be read):
// the line from a starting point as FindStartingPoint gives it.
TEST(UpdateLogText, TheReleaseFoundBeforeTheUpdateAndWhatDiffers)
{
    // The edition is fixed at 0 and only the release, the exactness and the differences vary. The
    // list of earlier releases stands for a manifest that can tell them apart.
    auto start = [](int release, bool exact, std::vector<Finding> differences) {
        StartingPoint s;
        s.editions.resize(2);
        s.editions[0].manifestFile = "r8base.vtm";
        s.editions[0].manifest.name = "Vantrell";
        s.editions[0].manifest.release = 8;
        s.editions[0].manifest.earlier = {1, 2, 3, 4, 5, 6, 7};
        s.editions[1].manifestFile = "r8pro.vtm";
        s.editions[1].manifest.name = "Vantrell Pro";
        s.editions[1].manifest.release = 8;
        s.edition = 0;
        s.release = release;
        s.exact = exact;
        s.differences = std::move(differences);
        return s;
    };
    const std::string base = "Found before the update: Vantrell (no file that only Vantrell Pro has is there), ";
    // Files that cannot be read are counted apart from those that differ: three findings, one of
    // them unreadable, give "2 files differ, 1 cannot be read". A folder at a file's name counts
    // as a difference. When nothing but unreadable files remains, the sentence names them alone,
    // in the singular or plural.
    const struct {
        const char *name;
        StartingPoint start;
        std::string text;
    } cases[] = {
        {"exactly release 5", start(5, true, {}),
         "Found before the update: Vantrell release 5, every file as r8base.vtm has it\r\n"},
        {"a file held open", start(6, false, {{"data/levels.dat", FindingKind::kUnreadable}}),
         base + "closest to 6.0C (release 6; 1 file cannot be read):\r\n"
                "          data\\levels.dat cannot be read\r\n"},
        {"files that differ and one that cannot be read",
         start(3, false,
               {{"data/levels.dat", FindingKind::kMissing}, {"help/vido.hlp", FindingKind::kUnreadable},
                {"vido32.exe", FindingKind::kNotAFile}}),
         base + "closest to release 3 (2 files differ, 1 cannot be read):\r\n"
                "          data\\levels.dat is missing\r\n"
                "          help\\vido.hlp cannot be read\r\n"
                "          vido32.exe is not a file (a folder stands at its name)\r\n"},
        {"two that cannot be read",
         start(8, false, {{"a.dat", FindingKind::kUnreadable}, {"b.dat", FindingKind::kUnreadable}}),
         base + "closest to Release 8 (2 files cannot be read):\r\n"
                "          a.dat cannot be read\r\n          b.dat cannot be read\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, LogStartingPoint(c.start)) << c.name;
}

TEST_F(StartingPointTest, TheEditionFoundBeforeTheUpdateDecidesTheConfirmation)
{
    // A Pro installation whose other files are already the base edition's
    // Release 8: by the count of differences it is nearest the base edition.
    Tree proNearBase = kBase8;
    proNearBase["vidopro.dll"] = "pro lib 6";
    WriteTree(install, proNearBase);
    StartingPoint start = Find();
    // An ASSERT, because the edition found here is passed to Confirm below, and with any other
    // value the judgement would not be about Pro at all.
    ASSERT_EQ(1, start.edition);

    // Confirmed because the base manifest does not name vidopro.dll, so its presence is no
    // difference and the remaining files all match.
    ReleaseConfirmation closest = Confirm(-1);
    EXPECT_TRUE(closest.confirmed) << "the closest alone takes it for the base edition's Release 8";
    // The same files against Pro's manifest: vido32.exe and vidopro.dll differ, the help and
    // levels files match and old.cfg is absent as it should be. That gives the 2 of 5 in the text.
    ReleaseConfirmation judged = Confirm(start.edition);
    EXPECT_FALSE(judged.confirmed);
    EXPECT_EQ(1, judged.edition);
    EXPECT_TRUE(judged.judgedByStart);
    std::string text = LogConfirmation(judged, 5);
    EXPECT_NE(std::string::npos, text.find("Confirmation: the installation is NOT Vantrell Pro Release 8 (judged by "
                                           "r8pro.vtm, the edition found before the update); 2 of the 5 files it "
                                           "names are not as they should be:\r\n"))
        << text;

    // The same judgement on a true Pro installation, to show that a known starting edition can
    // also confirm and that the text then names it as the reason.
    RemoveTree(install);
    install = MakeTempDir("start-install");
    WriteTree(install, kPro8);
    std::string yes = LogConfirmation(Confirm(1), 5);
    EXPECT_NE(std::string::npos, yes.find("Confirmation: the installation is Vantrell Pro Release 8, every file checked "
                                          "(r8pro.vtm, the edition found before the update).\r\n"))
        << yes;
}
