// Applying one patch to one directory tree, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileSystem.h"
#include "PatchFormat.h"

struct ApplyOptions {
    bool backup = false;  // copy each file to backup/ before it is replaced or deleted
};

// Reports to the caller: (8, null) at start and end, (7, path text) per file,
// (5, const uint16_t* 0..32767) over the bytes of the step. Answers false to
// stop the step.
using StepReporter = std::function<bool(int id, const void *data)>;

// Rolls back a step that was cut short (or completes one that had committed),
// then applies `patch` to `dir`. Returns a PatchResult; on any failure the
// files under `dir` are as they were.
int ApplyPatch(FileSystem &fs, ByteSource &patch, const std::string &dir, const ApplyOptions &options,
               const StepReporter &report);

// Finishes or rolls back an interrupted step in `dir`; kPatchOk when there was
// nothing to do.
int RecoverDirectory(FileSystem &fs, const std::string &dir);

// The backups made by this process: the first backup of a file wins.
void ForgetBackups();

// Names of the engine's own files in a directory.
extern const char kJournalName[];  // a step is being applied
extern const char kCommitName[];   // a step has committed; old versions remain to delete
