#include "ReleaseUpdateDlg.h"

#include "InstallLocation.h"
#include "LogPlatform.h"
#include "PatchChain.h"
#include "PreUpdateChecks.h"
#include "ReleaseCheck.h"
#include "UpdateLogText.h"
#include "resource.h"
#include "patch_result.h"

namespace {

const char kOtherUpdateRunning[] =
    "Another update of Vantrell is running on this installation.  Please wait until it has finished, then click "
    "Update again.  Nothing was changed.";
const char kPutBack[] = "Vantrell was put back exactly as it was before the update: nothing was changed.";
const char kFinishesFirst[] = "Close that program, then click Update again: the update first finishes putting "
                              "Vantrell back.";

// "A", "A and B", "A, B and C", each a full path.
std::string FileList(const std::string &installDir, const std::vector<std::string> &paths)
{
    std::string s;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            s += i + 1 == paths.size() ? " and " : ", ";
        s += installDir + paths[i];
    }
    return s;
}

// The files that could not be put back, in words.
std::string HeldFiles(const std::string &installDir, const RunReport &r)
{
    if (r.unfinished.empty())
        return "a file of Vantrell is in use by another program.";
    return (r.unfinished.size() == 1 ? "the file " : "the files ") + FileList(installDir, r.unfinished) +
           (r.unfinished.size() == 1 ? " is" : " are") + " in use by another program.";
}

// A copy that the update kept or moved aside and that someone changed since
// is never put back: the files it stands for are not as they were.
std::string NotRestoredText(const std::string &lead, const std::string &installDir, const RunReport &r)
{
    const size_t n = r.unfinished.size();
    return lead + ": the copy the update kept of " +
           (n == 0 ? std::string("a file of Vantrell") : FileList(installDir, r.unfinished)) +
           " was changed by another program since, so it was not put back.  Reinstall Vantrell, then run this "
           "update again.";
}

std::string PutBackText(const std::string &installDir, const RunReport &undo)
{
    // A file the update had added and someone changed since is theirs now:
    // it stays, and "exactly as it was" would not be true.
    if (undo.result == kPatchOk && !undo.kept.empty())
        return "Vantrell was put back as it was before the update, except for " +
               std::string(undo.kept.size() == 1 ? "the file " : "the files ") + FileList(installDir, undo.kept) +
               ": the update had added " + (undo.kept.size() == 1 ? "it" : "them") +
               ", and another program has changed " + (undo.kept.size() == 1 ? "it" : "them") +
               " since, so " + (undo.kept.size() == 1 ? "it was" : "they were") + " left where " +
               (undo.kept.size() == 1 ? "it is." : "they are.");
    if (undo.result == kPatchOk)
        return kPutBack;
    if (undo.result == kPatchRestoreMismatch)
        return NotRestoredText("Vantrell could not be put back completely as it was before the update", installDir,
                               undo);
    if (undo.result == kPatchUndoPending)
        return "Vantrell could not be put back completely as it was before the update: " + HeldFiles(installDir, undo) +
               "  " + kFinishesFirst;
    return std::string("Vantrell could not be put back completely as it was before the update (") +
           PatchResultText(undo.result) + ").  Click Update again: the update first finishes putting Vantrell back.";
}

// Why the update could not begin. `sameSession`: what is still to be put
// back is of an update of this updater's own, which failed, not one that
// was cut short.
std::string BeginFailedText(const std::string &installDir, const RunReport &begun, const StopCause &cause,
                            bool sameSession)
{
    if (begun.result == kPatchRestoreMismatch)
        return NotRestoredText(sameSession ? "The last update of Vantrell could not be put back completely"
                                           : "An earlier update of Vantrell could not be put back completely",
                               installDir, begun);
    if (begun.result == kPatchUndoPending)
        return (sameSession ? std::string("The last update of Vantrell could not yet be put back completely: ")
                            : std::string("An earlier update of Vantrell that was cut short could not yet be put "
                                          "back completely: ")) +
               HeldFiles(installDir, begun) + "  Close that program, then click Update again.";
    FailureWords words = DescribeFailure(installDir, cause, false);
    return "The update could not start: " + words.what + "  Nothing was changed." +
           (words.remedy.empty() ? std::string() : "  " + words.remedy);
}

// The release folder's files are not usable: damaged, or held by another
// program for now.
std::string DamageText(const ReleaseDamage &damage, bool atStart)
{
    const std::string again = atStart ? "then start VantrellPatch.exe again." : "then click Update again.";
    if (damage.result == kPatchFileInUse && !damage.file.empty())
        return "The update file " + damage.file + " is in use by another program.  Nothing was changed.  Close "
               "that program, " + again;
    if (damage.result == kPatchAccessDenied && !damage.file.empty())
        return "Windows denied the update access to its own file " + damage.file +
               ".  Nothing was changed.  Start VantrellPatch.exe as administrator (right-click it, then \"Run as "
               "administrator\").";
    return AfxResourceString(IDS_RELEASE_DAMAGED);
}

}  // namespace

CReleaseUpdateDlg::CReleaseUpdateDlg() : CUpdateDlg(nullptr)
{
    m_strInstallDir = GetDefaultInstallDir();
    m_bBackup = 0;
    m_nBackupSpaceMB = 9;
}

int CReleaseUpdateDlg::CheckInstallation()
{
    if (!CheckInstallationOf(m_strInstallDir, m_bBackup, m_nBackupSpaceMB))
        return 0;
    // Before anything is written: every file the update will use, checked
    // against the release seal and held until the update ends.
    const bool atStart = g_releaseDamage.Found();
    ReleaseDamage damage = atStart ? g_releaseDamage : m_files.Open();
    if (damage.Found()) {
        m_log.Begin(m_strInstallDir.str(), m_bBackup);
        m_log.Append(LogReleaseDamaged(damage));
        Tell(DamageText(damage, atStart) + WhereTheReportIs());
        return 0;
    }
    m_undone = false;
    m_undo = RunReport();
    m_steps.clear();
    m_stop = StopCause();
    m_backupFolder.clear();
    RunReport begun = m_run.Begin(m_strInstallDir);
    if (begun.called && begun.result == kPatchDirectoryBusy) {
        // The other update is writing its report to the log meanwhile: this
        // one writes nothing there.
        m_files.Close();
        AfxMessageBox(kOtherUpdateRunning, MB_OK);
        return 0;
    }
    // Found after the begin, which puts back an earlier update cut short.
    m_start = FindStartingPoint(m_files.Manifests(), m_strInstallDir.str());
    m_log.Begin(m_strInstallDir.str(), m_bBackup, &m_start);
    m_log.Append(LogRunBegin(begun, m_undoLeftWork));
    if (begun.called && begun.result != kPatchOk) {
        m_files.Close();
        StopCause cause;
        cause.cause = begun.result;
        cause.file = begun.failedFile;
        if (begun.result != kPatchUndoPending && begun.result != kPatchRestoreMismatch)
            Stopped(cause);
        Tell(BeginFailedText(m_strInstallDir.str(), begun, m_stop, m_undoLeftWork) + WhereTheReportIs());
        return 0;
    }
    m_undoLeftWork = false;
    return 1;
}

int CReleaseUpdateDlg::ApplyPatches()
{
    m_log.Append(LogStepsIntro());
    int result = ApplyPatchChain(m_strInstallDir, m_bBackup, this);
    if (!result) {
        // The log tells what state the steps left before they are put back.
        Confirm(true);
        m_files.Close();
        Stopped(FindStopCause(m_steps, &m_start));
        Undo();
        m_log.Append(LogShown("The update was not successful."));
        return 0;
    }
    m_log.Append(LogChainDone());
    return 1;
}

void CReleaseUpdateDlg::OnStep(const ChainStep &step, const StepReport &report)
{
    m_steps.push_back({&step, report});
    m_log.OnStep(step, report);
}

void CReleaseUpdateDlg::OnNotRun(const ChainStep &step, const RowNotRun &why) { m_log.OnNotRun(step, why); }

void CReleaseUpdateDlg::OnStopped(const ChainStep &step) { m_log.OnStopped(step); }

void CReleaseUpdateDlg::OnChainFailed() { m_log.OnChainFailed(); }

ReleaseConfirmation CReleaseUpdateDlg::Confirm(bool afterFailure)
{
    uint64_t start = MonotonicMilliseconds();
    // By the manifests' bytes as checked against the seal.
    ReleaseConfirmation c = ConfirmRelease(m_files.Manifests(), m_strInstallDir.str(), m_start.edition);
    m_log.Append(LogConfirmation(c, MonotonicMilliseconds() - start, afterFailure));
    return c;
}

void CReleaseUpdateDlg::Stopped(StopCause cause)
{
    // Windows' own words for a refusal, asked again now for the log and the
    // message: the engine gives only its own.
    if (cause.cause == kPatchAccessDenied)
        cause.systemError = WriteRefusal(m_strInstallDir.str() + (BlamesTheFolder(cause) ? std::string() : cause.file));
    m_stop = cause;
    m_log.Append(LogStopCause(m_stop, DescribeFailure(m_strInstallDir.str(), m_stop, m_bBackup != 0)));
}

int CReleaseUpdateDlg::VerifyUpdate()
{
    ReleaseConfirmation c = Confirm(false);
    bool confirmed = c.confirmed;
    m_files.Close();
    StopCause cause = FindStopCause(m_steps, &m_start);
    if (cause.cause == 0)
        cause = ConfirmationCause(c);
    if (confirmed && m_run.IsOpen()) {
        RunReport kept = m_run.Commit();
        m_log.Append(LogRunCommit(kept));
        // Steps that cannot be kept are no update: they are put back.
        confirmed = kept.result == kPatchOk || kept.result == kPatchCleanupPending;
        m_backupFolder = kept.backupFolder;
        cause = StopCause();
        cause.cause = kept.result;
        cause.file = kept.failedFile;
    }
    if (!confirmed) {
        Stopped(cause);
        Undo();
    }
    m_log.Append(LogShown(confirmed ? "Vantrell is updated!" : "The Patch was not successful."));
    return confirmed ? 1 : 0;
}

void CReleaseUpdateDlg::Undo()
{
    if (!m_run.IsOpen())
        return;
    m_undo = m_run.Undo();
    m_undone = m_undo.called;
    m_undoLeftWork = m_undone && m_undo.result != kPatchOk;
    m_log.Append(LogRunUndo(m_undo));
}

void CReleaseUpdateDlg::AfterFailedUpdate()
{
    const std::string dir = m_strInstallDir.str();
    FailureWords words = DescribeFailure(dir, m_stop, m_bBackup != 0);
    std::string text = m_stop.cause != 0 || m_stop.confirmation ? words.what : std::string();
    if (m_undone) {
        text += (text.empty() ? "" : "  ") + PutBackText(dir, m_undo);
        // What is still to be put back comes first: its text says what to do.
        if (m_undo.result == kPatchOk && !words.remedy.empty())
            text += "  " + words.remedy;
    } else if (!words.remedy.empty() && !text.empty()) {
        text += "  " + words.remedy;
    }
    text += WhereTheReportIs();
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return;
    Tell(text.substr(start));
}

void CReleaseUpdateDlg::AfterUpdate()
{
    if (m_backupFolder.empty() || m_backupFolder == "backup")
        return;
    Tell("The backup copies of the files this update changed are in " + m_strInstallDir.str() + m_backupFolder +
         "\\: the folder backup\\ is from an earlier update and was left as it was.");
}

void CReleaseUpdateDlg::Tell(const std::string &text)
{
    m_log.Append(LogShown(text.c_str()));
    AfxMessageBox(text.c_str(), MB_OK);
}

std::string CReleaseUpdateDlg::WhereTheReportIs() const
{
    if (m_log.Path().empty())
        return "  No report of this update could be written: neither your Vantrell directory nor your temporary "
               "folder could take it.";
    if (m_log.InInstallation())
        return "  The report of this update is in " + m_log.Path() + ".";
    return "  The report of this update could not be written in your Vantrell directory; it is in " + m_log.Path() +
           ".";
}
