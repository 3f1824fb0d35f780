// Why a step (or a run's work) failed, for the updater's log and patchtool's
// message.
#pragma once

#include <string>

struct StepFailure {
    int cause = 0;       // a PatchResult, often more precise than the step's own
    std::string path;    // the file (relative, '/') that stopped the step; empty when none
    std::string detail;  // one English line, where there is more to say
};
