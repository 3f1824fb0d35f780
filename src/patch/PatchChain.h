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

// Why the chain made no engine call for a row.
enum class RowNotRunWhy {
    kTwinSucceeded,  // the other edition's row just before it succeeded: rows 4, 6 and 18
    kLeadFailed,     // row 14, which rows 15 and 16 follow, did not succeed
    kNoRelease8,     // neither row 17 nor row 18 succeeded: row 19
    kCancelled,      // the user cancelled during an earlier row
};

struct RowNotRun {
    RowNotRunWhy why;
    const ChainStep *decidedBy;  // the row whose outcome (or cancel) decided it
    int result;                  // that row's engine result
};

// Told about every row of the chain, in order: each engine call, and each
// row the chain does not run.
class ChainObserver {
public:
    virtual void OnStep(const ChainStep &step, const StepReport &report) = 0;
    virtual void OnNotRun(const ChainStep &step, const RowNotRun &why) = 0;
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
