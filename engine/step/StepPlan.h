// What a step will do, found before it changes anything: the entries whose
// files are in their old state, the folders to make and to remove, the
// backup copies, and the large files still being hashed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Step.h"
#include "StepActions.h"
#include "StepHashJobs.h"

// What a file's size says about its state; hashes decide between the rest.
struct Candidate {
    const PatchEntry *entry;
    std::string name;  // the file's own: the entry's path, or that path in other letter case
    FileInfo info;
    bool maybeOld = false, maybeNew = false;
    std::shared_ptr<HashJob> hash;
};

struct StepPlan {
    std::vector<const PatchEntry *> entries;  // in their old state
    std::vector<bool> readOnly;
    std::vector<bool> keep;                    // in a run: kept as NAME.vtrun~ after the commit
    std::map<const PatchEntry *, std::string> from;  // files found in other letter case, by that name
    std::string backupDir = "backup";
    std::vector<const PatchEntry *> backups;   // to copy to the backup folder
    std::vector<std::string> newDirs;          // outermost first
    std::vector<std::string> goneDirs;         // removed after the commit when empty; innermost first
    // Large files whose size is that of the old version only: hashed while
    // the step stages, checked before the first swap.
    std::vector<Candidate> later;
    // Deltas that read another entry's old version: the name of that file.
    std::map<const PatchEntry *, std::string> base;
};

// The name the entry's file has before the step.
const std::string &NameBefore(const StepPlan &plan, const PatchEntry *e);
// The file a delta reads: its own, or another entry's.
const std::string &BaseName(const StepPlan &plan, const PatchEntry *e);

// Checks every entry's file against the patch and plans the step; the
// hashes of `plan.later` are still running when it returns.
int PlanStep(StepContext &ctx, const PatchIndex &index, const ApplyOptions &options, Hashes &hashes, StepPlan &plan);
