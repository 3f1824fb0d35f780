#include "InstallLocation.h"

// Without a registry there is no registered path: the built-in one holds.
CString GetDefaultInstallDir() { return ApplyDirectoryRule(kDefaultProgramPath); }
