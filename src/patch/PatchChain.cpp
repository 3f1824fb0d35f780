#include "PatchChain.h"

#include <string>

#include "AfxMessageBox.h"
#include "EngineOptions.h"
#include "PatchRun.h"
#include "resource.h"

namespace {

// Runs rows one by one; once the user has cancelled, no further row runs.
class ChainRun {
public:
    ChainRun(const char *engineDir, ChainObserver *observer) : m_dir(engineDir), m_observer(observer) {}

    // True when the row ran and succeeded.
    bool Row(int row)
    {
        if (m_stopped) {
            Skip(row, RowNotRunWhy::kCancelled, m_stoppedAt);
            return false;
        }
        const ChainStep &step = kChainSteps[row - 1];
        StepReport report;
        int ok = RunPatch(m_dir, step.name, &report);
        m_results[row - 1] = report.result;
        if (m_observer != nullptr)
            m_observer->OnStep(step, report);
        if (report.cancelled) {
            m_stopped = true;
            m_stoppedAt = row;
            if (m_observer != nullptr)
                m_observer->OnStopped(step);
            return false;
        }
        return ok != 0;
    }

    // The chain leaves out `row` because of row `decidedBy`; after a cancel,
    // every row left out is for the cancel.
    void Skip(int row, RowNotRunWhy why, int decidedBy)
    {
        if (m_observer == nullptr)
            return;
        if (m_stopped) {
            why = RowNotRunWhy::kCancelled;
            decidedBy = m_stoppedAt;
        }
        m_observer->OnNotRun(kChainSteps[row - 1], {why, &kChainSteps[decidedBy - 1], m_results[decidedBy - 1]});
    }

    bool Stopped() const { return m_stopped; }

private:
    const char *m_dir;
    ChainObserver *m_observer;
    bool m_stopped = false;
    int m_stoppedAt = 0;
    int m_results[kChainRows] = {};
};

}  // namespace

int ApplyPatchChain(const char *installDir, int bBackup, ChainObserver *observer)
{
    std::string engineDir = EngineDirectoryOf(installDir);
    EngineOptions.bBackup = 0;
    ChainRun run(engineDir.c_str(), observer);

    // Releases 1 to 6: the base and the Pro edition part ways where one of a
    // pair fails; the steps that do not apply to this installation fail.
    run.Row(1);
    run.Row(2);
    if (!run.Row(3))
        run.Row(4);
    else
        run.Skip(4, RowNotRunWhy::kTwinSucceeded, 3);
    if (!run.Row(5))
        run.Row(6);
    else
        run.Skip(6, RowNotRunWhy::kTwinSucceeded, 5);
    for (int row = 7; row <= 13; ++row)
        run.Row(row);

    // From 6 on, the steps change what the user may want to restore.
    EngineOptions.bBackup = bBackup ? 1 : 0;
    if (run.Row(14)) {
        run.Row(15);
        run.Row(16);
    } else {
        run.Skip(15, RowNotRunWhy::kLeadFailed, 14);
        run.Skip(16, RowNotRunWhy::kLeadFailed, 14);
    }
    bool applied = run.Row(17);
    if (applied)
        run.Skip(18, RowNotRunWhy::kTwinSucceeded, 17);
    else
        applied = run.Row(18);
    if (applied)
        run.Row(19);
    else
        run.Skip(19, RowNotRunWhy::kNoRelease8, 18);
    // A chain the user stopped has left the installation part way.
    if (run.Stopped())
        return 0;
    if (applied)
        return 1;
    if (observer != nullptr)
        observer->OnChainFailed();
    AfxMessageBox(IDS_PATCH_FAILED, 0 /* MB_OK */);
    return 0;
}
