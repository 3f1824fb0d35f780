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

std::string BeginFailedText(const std::string &installDir, const RunReport &begun)
{
    if (begun.result == kPatchRestoreMismatch)
        return NotRestoredText("An earlier update of Vantrell could not be put back completely", installDir, begun);
    if (begun.result == kPatchUndoPending)
        return "An earlier update of Vantrell that was cut short could not yet be put back completely: " +
               HeldFiles(installDir, begun) + "  Close that program, then click Update again.";
    return std::string("The update could not start (") + PatchResultText(begun.result) + ").  Nothing was changed.";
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
    ReleaseDamage damage = g_releaseDamage.Found() ? g_releaseDamage : m_files.Open();
    if (damage.Found()) {
        m_log.Begin(m_strInstallDir.str(), m_bBackup);
        m_log.Append(LogReleaseDamaged(damage));
        Tell(AfxResourceString(IDS_RELEASE_DAMAGED) + WhereTheReportIs());
        return 0;
    }
    m_undone = false;
    m_undo = RunReport();
    RunReport begun = m_run.Begin(m_strInstallDir);
    if (begun.called && begun.result == kPatchDirectoryBusy) {
        // The other update is writing its report to the log meanwhile: this
        // one writes nothing there.
        m_files.Close();
        AfxMessageBox(kOtherUpdateRunning, MB_OK);
        return 0;
    }
    // Found after the begin, which puts back an earlier update cut short.
    StartingPoint start = FindStartingPoint(m_files.Manifests(), m_strInstallDir.str());
    m_startEdition = start.edition;
    m_log.Begin(m_strInstallDir.str(), m_bBackup, &start);
    m_log.Append(LogRunBegin(begun));
    if (begun.called && begun.result != kPatchOk) {
        m_files.Close();
        Tell(BeginFailedText(m_strInstallDir.str(), begun) + WhereTheReportIs());
        return 0;
    }
    return 1;
}

int CReleaseUpdateDlg::ApplyPatches()
{
    m_log.Append(LogStepsIntro());
    int result = ApplyPatchChain(m_strInstallDir, m_bBackup, &m_log);
    if (!result) {
        // The log tells what state the steps left before they are put back,
        // though no one is told here more than that the update did not
        // succeed.
        Confirm();
        m_files.Close();
        Undo();
        m_log.Append(LogShown("The update was not successful."));
        return 0;
    }
    m_log.Append(LogChainDone());
    return 1;
}

bool CReleaseUpdateDlg::Confirm()
{
    uint64_t start = MonotonicMilliseconds();
    // By the manifests' bytes as checked against the seal.
    ReleaseConfirmation c = ConfirmRelease(m_files.Manifests(), m_strInstallDir.str(), m_startEdition);
    m_log.Append(LogConfirmation(c, MonotonicMilliseconds() - start));
    return c.confirmed;
}

int CReleaseUpdateDlg::VerifyUpdate()
{
    bool confirmed = Confirm();
    m_files.Close();
    if (confirmed && m_run.IsOpen()) {
        RunReport kept = m_run.Commit();
        m_log.Append(LogRunCommit(kept));
        // Steps that cannot be kept are no update: they are put back.
        confirmed = kept.result == kPatchOk || kept.result == kPatchCleanupPending;
    }
    if (!confirmed)
        Undo();
    m_log.Append(LogShown(confirmed ? "Vantrell is updated!" : "The Patch was not successful."));
    return confirmed ? 1 : 0;
}

void CReleaseUpdateDlg::Undo()
{
    if (!m_run.IsOpen())
        return;
    m_undo = m_run.Undo();
    m_undone = m_undo.called;
    m_log.Append(LogRunUndo(m_undo));
}

void CReleaseUpdateDlg::AfterFailedUpdate()
{
    std::string text = m_undone ? PutBackText(m_strInstallDir.str(), m_undo) + WhereTheReportIs() : WhereTheReportIs();
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return;
    Tell(text.substr(start));
}

void CReleaseUpdateDlg::Tell(const std::string &text)
{
    m_log.Append(LogShown(text.c_str()));
    AfxMessageBox(text.c_str(), MB_OK);
}

std::string CReleaseUpdateDlg::WhereTheReportIs() const
{
    if (m_log.Path().empty() || m_log.InInstallation())
        return std::string();
    return "  The report of this update could not be written in your Vantrell directory; it is in " + m_log.Path() +
           ".";
}
