// VantrellPatch.log in the installation directory: each update appends what
// it did, for whoever helps the user. Writing it never stops an update.
#pragma once

#include <string>

#include "PatchChain.h"

class CUpdateLog : public ChainObserver {
public:
    // Starts this update's entry; `installDir` ends with its backslash.
    void Begin(const std::string &installDir, int bBackup);
    void Append(const std::string &text);

    void OnStep(const ChainStep &step, const StepReport &report) override;
    void OnStopped(const ChainStep &step) override;
    void OnChainFailed() override;

    // False once a line could not be written.
    bool Complete() const { return m_complete; }

private:
    std::string m_path;
    bool m_complete = true;
};
