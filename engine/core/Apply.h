// Applying one patch to one directory tree, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileSystem.h"
#include "PatchFormat.h"

struct ApplyOptions {
    bool backup = false;  // copy each file to backup/ before it is replaced or deleted
    // Names the installation for the rule that the first backup of a file in
    // this process wins (later steps of one update keep the oldest copy).
    std::string backupScope;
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
// (or, after the commit, in their new state with kPatchCleanupPending).
int ApplyPatch(FileTree &tree, ByteSource &patch, const ApplyOptions &options, const StepReporter &report,
               StepFailure *failure = nullptr);

// Finishes or rolls back an interrupted step in the tree, acting only on what
// a well-formed journal of ours lists; kPatchOk when there was nothing to do,
// kPatchBadJournal (nothing changed) for a journal that is not.
int RecoverDirectory(FileTree &tree, StepFailure *failure = nullptr);

// The backups made by this process: the first backup of a file wins.
void ForgetBackups();

// Names of the engine's own files in a directory.
extern const char kJournalName[];  // a step is being applied
extern const char kCommitName[];   // a step has committed; clean-up remains
