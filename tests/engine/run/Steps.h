// A patch held in memory applied to a directory, as one step of an update of
// that directory, for the engine tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Apply.h"

int ApplyBytes(FileTree &tree, const std::string &dir, const std::vector<uint8_t> &patch,
               const StepReporter &report, bool backup, StepFailure *failure = nullptr);
// Through the platform's own file tree at `dir`.
int ApplyBytes(const std::string &dir, const std::vector<uint8_t> &patch, const StepReporter &report, bool backup,
               StepFailure *failure = nullptr);
