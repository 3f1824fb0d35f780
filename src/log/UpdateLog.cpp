#include "UpdateLog.h"

#include "LogPlatform.h"
#include "UpdateLogText.h"
#include "Version.h"

namespace {
const char kUpdateLogName[] = "VantrellPatch.log";
}

void CUpdateLog::Begin(const std::string &installDir, int bBackup)
{
    m_path = installDir + kUpdateLogName;
    m_complete = true;
    Append(LogHeader(LocalTimestamp(), VANTRELL_PATCH_VERSION_TEXT, installDir, bBackup));
}

void CUpdateLog::Append(const std::string &text)
{
    // Each piece goes out at once: a log cut short by a crash still tells
    // how far the update came.
    if (m_path.empty() || !AppendToFile(m_path, text))
        m_complete = false;
}

void CUpdateLog::OnStep(const ChainStep &step, const StepReport &report) { Append(LogStep(step, report)); }

void CUpdateLog::OnStopped(const ChainStep &step) { Append(LogStopped(step)); }

void CUpdateLog::OnChainFailed() { Append(LogChainFailed()); }
