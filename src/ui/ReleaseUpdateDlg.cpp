#include "ReleaseUpdateDlg.h"

#include "InstallLocation.h"
#include "PatchChain.h"
#include "PreUpdateChecks.h"

CReleaseUpdateDlg::CReleaseUpdateDlg() : CUpdateDlg(nullptr)
{
    m_strInstallDir = GetDefaultInstallDir();
    m_bBackup = 0;
    m_nBackupSpaceMB = 9;
}

int CReleaseUpdateDlg::CheckInstallation() { return CheckInstallationOf(m_strInstallDir, m_bBackup, m_nBackupSpaceMB); }

int CReleaseUpdateDlg::ApplyPatches() { return ApplyPatchChain(m_strInstallDir, m_bBackup); }
