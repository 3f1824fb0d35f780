// The update from 6.0C to Release 8: the checks, the chain, the confirmation
// and the default install directory of this release. The update is one run
// of the engine: it is kept when confirmed, and put back otherwise.
#pragma once

#include <string>

#include "FailureText.h"
#include "PatchRun.h"
#include "ReleaseFiles.h"
#include "UpdateDlg.h"
#include "UpdateLog.h"

class CReleaseUpdateDlg : public CUpdateDlg, private ChainObserver {
public:
    CReleaseUpdateDlg();
    ~CReleaseUpdateDlg() override = default;

    // The checks, then the run's begin: another update of the installation
    // running, or an earlier one that cannot yet be put back, stops here.
    int CheckInstallation() override;
    // The chain; one that fails or is cancelled is put back.
    int ApplyPatches() override;
    // Every file of the edition's Release 8 as the release package's manifest
    // has it, and none of the files Release 8 no longer has; the run is kept
    // then, and put back otherwise.
    int VerifyUpdate() override;
    // What stopped the update, what was put back, what to do and where the
    // report is.
    void AfterFailedUpdate() override;
    // Where the backup went, when not to backup\.
    void AfterUpdate() override;

    int m_nBackupSpaceMB;

private:
    // Each step is kept for the account of what stopped the update, and
    // goes on to the log.
    void OnStep(const ChainStep &step, const StepReport &report) override;
    void OnNotRun(const ChainStep &step, const RowNotRun &why) override;
    void OnStopped(const ChainStep &step) override;
    void OnChainFailed() override;

    // Writes what the confirmation found to the log.
    ReleaseConfirmation Confirm(bool afterFailure);
    // Settles what stopped the update and says it in the log.
    void Stopped(StopCause cause);
    // Puts back what the run changed, once.
    void Undo();
    // Shows `text` and says so in the log.
    void Tell(const std::string &text);
    // " The report ... is in ..." when the log is not in the installation.
    std::string WhereTheReportIs() const;

    CUpdateLog m_log;
    // The update folder's files, held from the checks to the confirmation.
    CReleaseFiles m_files;
    CPatchRun m_run;
    StartingPoint m_start;
    std::vector<StepOutcome> m_steps;
    StopCause m_stop;
    std::string m_backupFolder;  // where the kept update's backup went
    bool m_undone = false;
    RunReport m_undo;
    // An update of this session could not all be put back: what the next
    // begin finishes is not from an update cut short.
    bool m_undoLeftWork = false;
};
