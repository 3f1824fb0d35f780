// A run: the steps of one update of a directory, kept whole. While a run is
// open every file its steps replace or delete is kept as NAME.vtrun~ (the
// version from before the run, once per file), and the run's journal lists
// what the steps wrote; committing removes what was kept, undoing puts it
// back and removes what the run added. A run left open by a process that
// ended is put back by the next caller, which must hold the directory's lock.
#pragma once

#include <string>
#include <vector>

#include "Step.h"
#include "RunJournal.h"
#include "RunJournalFile.h"
#include "StepActions.h"

// What ending a run did, for the caller's report: words "backup",
// "restored", "removed", "kept", "unfinished", each with a path.
struct RunReport {
    std::vector<std::pair<std::string, std::string>> lines;
    void Add(const char *word, const std::string &path) { lines.emplace_back(word, path); }
};

// Finishes a step cut short and puts back or finishes a run that was left,
// then opens a run. `report` tells what was put back of an earlier run.
int BeginRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure = nullptr);
// The run's steps stay; what it kept goes. kPatchCleanupPending when some of
// that must wait for the next call.
int CommitRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure = nullptr);
// Every file the run changed goes back to its version from before the run;
// kPatchUndoPending when some of it must wait for the next call.
int UndoRun(FileTree &tree, RunJournal &run, RunReport &report, StepFailure *failure = nullptr);

// For a caller outside any run: puts back (or finishes) a run that was left.
int RecoverRun(StepContext &ctx, RunReport &report);