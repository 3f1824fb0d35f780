// One step: one patch applied to one directory tree, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileSystem.h"
#include "PatchFormat.h"
#include "StepFailure.h"
#include "WorkerPool.h"

struct RunJournal;
struct StepContext;

struct ApplyOptions {
    // Copy each file to the backup folder before it is replaced or deleted;
    // a copy that is there already is kept.
    bool backup = false;
    // The open run this step belongs to (RunJournal.h); null for a step by itself.
    RunJournal *run = nullptr;
    // How the step's worker threads are started; null: as the system does.
    WorkerPool::ThreadStarter threadStarter;
    // The SHA-256 of the whole patch file as its caller checked it (the
    // release seal's): any other file is refused (kPatchChangedAfterCheck)
    // before anything in the directory is looked at. Null: none given.
    const Digest *expected = nullptr;
};

// Reports to the caller: (8, null) at start and end, (7, path text) per file,
// (5, const uint16_t* 0..32767) over the work of the step, at least every
// ~100 ms of work. Answers false to stop the step.
using StepReporter = std::function<bool(int id, const void *data)>;

// Done once a step that was cut short is finished or rolled back and before
// anything else: the run layer puts back a run that was left there.
using AfterStepRecovery = std::function<int(StepContext &ctx)>;

// Finishes or rolls back a step that was cut short, calls `after`, then
// applies `patch` to the tree (ApplyPatch in Apply.h, without the run).
int ApplyStep(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
              const AfterStepRecovery &after, StepFailure *failure, size_t *changed);

// Finishes or rolls back an interrupted step in the tree, then calls `after`.
int RecoverStepThen(FileTree &tree, const AfterStepRecovery &after, StepFailure *failure);

// Names of the engine's own files in a directory.
extern const char kJournalName[];  // a step is being applied
extern const char kCommitName[];   // a step has committed; clean-up remains
