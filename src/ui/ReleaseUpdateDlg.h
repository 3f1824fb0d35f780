// The update from 6.0C to Release 8: the checks, the chain, the confirmation
// and the default install directory of this release.
#pragma once

#include "UpdateDlg.h"
#include "UpdateLog.h"

class CReleaseUpdateDlg : public CUpdateDlg {
public:
    CReleaseUpdateDlg();
    ~CReleaseUpdateDlg() override = default;

    int CheckInstallation() override;
    int ApplyPatches() override;
    // Every file of the edition's Release 8 as the release package's manifest
    // has it, and none of the files Release 8 no longer has.
    int VerifyUpdate() override;

    int m_nBackupSpaceMB;

private:
    // Writes what the confirmation found to the log; true when confirmed.
    bool Confirm();

    CUpdateLog m_log;
};
