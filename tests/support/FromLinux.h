// A shell command run from Linux under Wine, as a program that Windows'
// sharing modes do not bind.
#pragma once

#include <string>

// Runs `command` with /bin/sh in the folder `dir` (a Windows path); true once
// it succeeded. Wine gives no handle on a Linux process to wait for: this
// waits for a file the command makes last. False where there is no Wine.
bool FromLinux(const std::string &dir, const std::string &command);
