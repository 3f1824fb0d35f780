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
        if (m_stopped)
            return false;
        const ChainStep &step = kChainSteps[row - 1];
        StepReport report;
        int ok = RunPatch(m_dir, step.name, &report);
        if (m_observer != nullptr)
            m_observer->OnStep(step, report);
        if (report.cancelled) {
            m_stopped = true;
            if (m_observer != nullptr)
                m_observer->OnStopped(step);
            return false;
        }
        return ok != 0;
    }

    bool Stopped() const { return m_stopped; }

private:
    const char *m_dir;
    ChainObserver *m_observer;
    bool m_stopped = false;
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
    if (!run.Row(5))
        run.Row(6);
    for (int row = 7; row <= 13; ++row)
        run.Row(row);

    // From 6 on, the steps change what the user may want to restore.
    EngineOptions.bBackup = bBackup ? 1 : 0;
    if (run.Row(14)) {
        run.Row(15);
        run.Row(16);
    }
    bool applied = run.Row(17) || run.Row(18);
    if (applied)
        run.Row(19);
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
