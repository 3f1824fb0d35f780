// The chain of nineteen patch steps that brings 6.0C to Release 8.
#pragma once

#include "RunPatch.h"

// One row of the chain, with the releases its files go from and to, for
// telling why a step did not apply.
struct ChainStep {
    int row;
    const char *name;
    int fromRelease;
    int toRelease;
    const char *edition;  // "base" or "Pro"; null when the step is for both
};

enum { kChainRows = 19 };
extern const ChainStep kChainSteps[kChainRows];

// Told about every engine call of the chain, in order.
class ChainObserver {
public:
    virtual void OnStep(const ChainStep &step, const StepReport &report) = 0;
    // The user cancelled during `step`: no row after it runs.
    virtual void OnStopped(const ChainStep &step) = 0;
    // Rows 17 and 18 both failed: the update could not be made.
    virtual void OnChainFailed() = 0;

protected:
    ~ChainObserver() = default;
};

// Runs the chain on `installDir` (which ends with a backslash). Rows 1 to 13
// never carry the backup switch; rows 14 to 19 carry the user's choice.
// Returns 1 when row 17 or 18 succeeded. A cancel stops the chain after the
// running step and gives 0 with no message of its own: the user asked for it.
// Otherwise, when rows 17 and 18 both failed, shows the chain's failure
// message and returns 0.
int ApplyPatchChain(const char *installDir, int bBackup, ChainObserver *observer = nullptr);
