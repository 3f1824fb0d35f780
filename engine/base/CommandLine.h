// The engine's command line: "<patch file>" "<directory>" then switches.
#pragma once

#include <string>

struct EngineCommand {
    std::string patchFile;
    std::string directory;
    bool backup = false;
};

// Returns a PatchResult: kPatchBadCommandLine or kPatchUnknownSwitch on error.
int ParseEngineCommandLine(const char *line, EngineCommand &command);
