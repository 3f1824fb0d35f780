// VantrellPatch.log in the installation directory: each update appends what
// it did, for whoever helps the user. Writing it never stops an update. An
// installation directory that cannot be written gets none: the report goes
// to the log of that name in the user's temporary folder instead.
#pragma once

#include <string>

#include "PatchChain.h"
#include "ReleaseCheck.h"

class CUpdateLog : public ChainObserver {
public:
    // Starts this update's entry; `installDir` ends with its backslash.
    void Begin(const std::string &installDir, int bBackup, const StartingPoint *start = nullptr);
    void Append(const std::string &text);

    void OnStep(const ChainStep &step, const StepReport &report) override;
    void OnNotRun(const ChainStep &step, const RowNotRun &why) override;
    void OnStopped(const ChainStep &step) override;
    void OnChainFailed() override;

    // False once a line could not be written.
    bool Complete() const { return m_complete; }
    // The file this update's report goes to, in the system code page; empty
    // when it could be written nowhere.
    const std::string &Path() const { return m_path; }
    // True when that is the installation's own log.
    bool InInstallation() const { return !m_path.empty() && m_path == m_installPath; }

private:
    std::string m_path;
    std::string m_installPath;
    bool m_complete = true;
    // What the installation was before the update, for the step lines.
    bool m_haveStart = false;
    StartingPoint m_start;
};
