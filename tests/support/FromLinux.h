// A shell command run from Linux, where links are made: under Wine as a
// program that Windows' sharing modes do not bind.
#pragma once

#include <string>

// Runs `command` with /bin/sh in the folder `dir` (a path of this platform);
// true once it succeeded. Natively a shell; under Wine the system's own,
// through Wine, which gives no handle on a Linux process to wait for: it
// waits for a file the command makes last. False on Windows itself.
bool FromLinux(const std::string &dir, const std::string &command);
