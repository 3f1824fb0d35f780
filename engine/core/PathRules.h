// Which entry paths a patch may name: relative paths that stay inside the
// target directory on every file system the updater runs on.
#pragma once

#include <string>

bool IsSafeEntryPath(const std::string &path);
