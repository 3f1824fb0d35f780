#include "UpdateLog.h"

#include "LogPlatform.h"
#include "UpdateLogText.h"
#include "Version.h"

namespace {
const char kUpdateLogName[] = "VantrellPatch.log";
}

void CUpdateLog::Begin(const std::string &installDir, int bBackup, const StartingPoint *start)
{
    m_installPath = installDir + kUpdateLogName;
    m_path = m_installPath;
    m_complete = true;
    m_haveStart = start != nullptr;
    m_start = start != nullptr ? *start : StartingPoint();
    // The folder the engine will choose, so the report names one from its
    // first line to its last.
    std::string header = LogHeader(LocalTimestamp(), VANTRELL_PATCH_VERSION_TEXT, installDir, bBackup, start,
                                   bBackup ? FreeBackupFolder(installDir) : std::string());
    if (AppendToFile(m_path, header))
        return;
    // Nothing of this report is in the installation: all of it goes to the
    // temporary folder, where the user can still find it and send it.
    std::string temp = TemporaryFolder();
    m_path = temp.empty() ? std::string() : temp + kUpdateLogName;
    if (m_path.empty() || !AppendToFile(m_path, header + LogWrittenElsewhere(m_installPath))) {
        m_path.clear();
        m_complete = false;
    }
}

void CUpdateLog::Append(const std::string &text)
{
    // Each piece goes out at once: a log cut short by a crash still tells
    // how far the update came.
    if (text.empty())
        return;
    if (m_path.empty() || !AppendToFile(m_path, text))
        m_complete = false;
}

void CUpdateLog::OnStep(const ChainStep &step, const StepReport &report)
{
    Append(LogStep(step, report, m_haveStart ? &m_start : nullptr));
}

void CUpdateLog::OnNotRun(const ChainStep &step, const RowNotRun &why) { Append(LogNotRun(step, why)); }

void CUpdateLog::OnStopped(const ChainStep &step) { Append(LogStopped(step)); }

void CUpdateLog::OnChainFailed() { Append(LogChainFailed()); }
