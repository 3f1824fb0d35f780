// Work on one tree that records why it stops: what the journal's files and
// the step's actions have in common.
#pragma once

#include <string>

#include "FileSystem.h"
#include "StepFailure.h"

struct TreeContext {
    FileTree &tree;
    StepFailure *failure;  // may be null

    // Records why the work stops (the first reason wins) and returns `result`.
    int Fail(int result, const std::string &path, int cause = 0, const std::string &detail = std::string());
};
