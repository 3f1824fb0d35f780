#include "ReleaseUpdateDlg.h"

#include "InstallLocation.h"
#include "LogPlatform.h"
#include "PatchChain.h"
#include "PreUpdateChecks.h"
#include "ReleaseCheck.h"
#include "UpdateLogText.h"

CReleaseUpdateDlg::CReleaseUpdateDlg() : CUpdateDlg(nullptr)
{
    m_strInstallDir = GetDefaultInstallDir();
    m_bBackup = 0;
    m_nBackupSpaceMB = 9;
}

int CReleaseUpdateDlg::CheckInstallation() { return CheckInstallationOf(m_strInstallDir, m_bBackup, m_nBackupSpaceMB); }

int CReleaseUpdateDlg::ApplyPatches()
{
    m_log.Begin(m_strInstallDir.str(), m_bBackup);
    int result = ApplyPatchChain(m_strInstallDir, m_bBackup, &m_log);
    if (!result) {
        // The log tells what state the steps left, though no one is told
        // here more than that the update did not succeed.
        Confirm();
        m_log.Append(LogShown("The update was not successful."));
        return 0;
    }
    m_log.Append(LogChainDone());
    return 1;
}

bool CReleaseUpdateDlg::Confirm()
{
    uint64_t start = MonotonicMilliseconds();
    // The manifests lie with the patch files, in the current directory.
    ReleaseConfirmation c = ConfirmRelease(std::string(), m_strInstallDir.str(),
                                           {kReleaseManifestNames[0], kReleaseManifestNames[1]});
    m_log.Append(LogConfirmation(c, MonotonicMilliseconds() - start));
    return c.confirmed;
}

int CReleaseUpdateDlg::VerifyUpdate()
{
    bool confirmed = Confirm();
    m_log.Append(LogShown(confirmed ? "Vantrell is updated!" : "The Patch was not successful."));
    return confirmed ? 1 : 0;
}
