// The update dialog: the four steps, the install directory and the backup
// choice, and the update action. The work of an update lies in three steps
// that a subclass supplies.
#pragma once

#include "AfxWin.h"

class CUpdateDlg : public CDialog {
public:
    explicit CUpdateDlg(CWnd *pParent = nullptr);
    ~CUpdateDlg() override = default;

    virtual int CheckInstallation() { return 0; }
    virtual int ApplyPatches() { return 0; }
    virtual int VerifyUpdate() { return 0; }
    // After the outcome of an update that did not succeed, once the user has
    // answered it: a subclass may say more. The default says nothing.
    virtual void AfterFailedUpdate() {}
    // After "Vantrell is updated!" has been answered, before the dialog
    // ends. The default says nothing.
    virtual void AfterUpdate() {}

    // Free space of the install directory's drive in MiB, -1 when unknown.
    long long GetFreeDiskMB() const;

    CString m_strInstallDir;
    int m_bBackup = 0;

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(UINT id, UINT code) override;

    void OnBrowse();
    void OnReadme();
    void OnMoreInfo();

private:
    // True while the update action runs: the dialog stays enabled then, and
    // its commands must not start a second chain or end the dialog.
    bool m_bUpdateRunning = false;
};
