// Applying one patch to one directory tree, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileSystem.h"
#include "PatchFormat.h"
#include "WorkerPool.h"

struct RunJournal;
struct RunReport;

struct ApplyOptions {
    // Copy each file to the backup folder before it is replaced or deleted;
    // a copy that is there already is kept.
    bool backup = false;
    // The open run this step belongs to (Run.h); null for a step by itself.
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

// Why a step failed, for the updater's log and patchtool's message.
struct StepFailure {
    int cause = 0;       // a PatchResult, often more precise than the step's own
    std::string path;    // the file (relative, '/') that stopped the step; empty when none
    std::string detail;  // one English line, where there is more to say
};

// Finishes or rolls back a step that was cut short, then applies `patch` to
// the tree. Returns a PatchResult; on any failure the files are as they were
// (or, after the commit, in their new state with kPatchCleanupPending). The
// patch is read through a CheckedSource: bytes that change after its
// checksum pass fail the step with kPatchChangedAfterCheck. `changed`, when
// given, gets the number of the step's files it added, replaced or deleted
// once the step holds (kPatchOk or kPatchCleanupPending): 0 when every file
// was in its new state already and nothing was written. Finishing a step
// that was cut short does not count.
int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure = nullptr, size_t *changed = nullptr);

// Finishes or rolls back an interrupted step in the tree, then puts back (or
// finishes) a run that was left, acting only on what well-formed journals of
// ours list; kPatchOk when there was nothing to do, kPatchBadJournal (nothing
// changed) for a journal that is not. The caller holds the tree's lock.
int RecoverDirectory(FileTree &tree, StepFailure *failure = nullptr, RunReport *report = nullptr);

// Names of the engine's own files in a directory.
extern const char kJournalName[];  // a step is being applied
extern const char kCommitName[];   // a step has committed; clean-up remains
