// The update from 6.0C to Release 8: the checks, the chain and the default
// install directory of this release.
#pragma once

#include "UpdateDlg.h"

class CReleaseUpdateDlg : public CUpdateDlg {
public:
    CReleaseUpdateDlg();
    ~CReleaseUpdateDlg() override = default;

    int CheckInstallation() override;
    int ApplyPatches() override;
    int VerifyUpdate() override { return 1; }

    int m_nBackupSpaceMB;
};
