// Applying one patch to one directory tree, all or nothing, and putting back
// what an update cut short left: the step with the run around it.
#pragma once

#include <cstddef>

#include "Step.h"

struct RunReport;

// Finishes or rolls back a step that was cut short, then applies `patch` to
// the tree. Returns a PatchResult; on any failure the files are as they were
// (or, after the commit, in their new state with kPatchCleanupPending). The
// patch is read through a CheckedSource: bytes that change after its
// checksum pass fail the step with kPatchChangedAfterCheck. `changed`, when
// given, gets the number of the step's files it added, replaced or deleted
// once the step holds (kPatchOk or kPatchCleanupPending): 0 when every file
// was in its new state already and nothing was written. Finishing a step
// that was cut short does not count. Outside a run (`options.run` null), a
// run left open is put back first.
int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure = nullptr, size_t *changed = nullptr);

// Finishes or rolls back an interrupted step in the tree, then puts back (or
// finishes) a run that was left, acting only on what well-formed journals of
// ours list; kPatchOk when there was nothing to do, kPatchBadJournal (nothing
// changed) for a journal that is not. The caller holds the tree's lock.
int RecoverDirectory(FileTree &tree, StepFailure *failure = nullptr, RunReport *report = nullptr);
