// What a support person needs to see of a folder the engine has worked on:
// the key, the engine's record of the folder's journals, each journal found
// and why it is or is not acted on, and each copy a run kept with whether it
// is still the version that was kept. Only looks; changes nothing.
#pragma once

#include <string>
#include <vector>

#include "StepActions.h"

int DescribeFolder(StepContext &ctx, std::vector<std::string> &lines);
