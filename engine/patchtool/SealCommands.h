// patchtool's commands of the release seal: keygen, seal, verify.
#pragma once

#include <string>
#include <vector>

extern const char kSealUsage[];

// Runs `args` (the command first) when it is a seal command; false when it
// is not one, `status` then untouched.
bool RunSealCommand(const std::vector<std::string> &args, int &status);
