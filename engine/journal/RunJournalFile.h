// The run's journal in the directory, written again before each step of the
// run changes anything, so that the run knows what the step may do.
#pragma once

#include "RunJournal.h"
#include "TreeContext.h"

// Names of the run's files in the directory.
extern const char kRunName[];     // a run is open
extern const char kRunEndName[];  // a run was committed; clean-up remains
extern const char kRunTemp[];     // the next journal of an open run, until it is in place

// Writes the run's journal again, durably, and records it as the current one.
int SaveRun(TreeContext &ctx, const RunJournal &run);
