// A step's actions taken back before its commit or finished after it, and a
// step cut short finished or taken back from its journal.
#pragma once

#include <memory>
#include <vector>

#include "StepActions.h"

using ActionList = std::vector<std::unique_ptr<StepAction>>;

// The journal while it is written: renamed to kJournalName once whole.
extern const char kJournalTemp[];

// Flushes the directories that the actions changed and that still exist (a
// rollback removes those the step made). The caller hears from the step
// meanwhile; a stop is honoured only where `mayStop` (before the commit).
int SyncAll(StepContext &ctx, const ActionList &actions, bool mayStop);

// Undoes, newest first, what the actions did; then the journal goes, and
// the engine's record of it.
int RollBack(StepContext &ctx, ActionList &actions);

// After the commit: old versions removed, backups put in place, then the
// commit file goes (or the journal, when it was not renamed). What cannot be
// finished now stays listed for the next call: kPatchCleanupPending.
int RollForward(StepContext &ctx, ActionList &actions);

// Finishes or rolls back a step that was cut short.
int RecoverStep(StepContext &ctx);
