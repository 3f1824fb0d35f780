// What the kinds of action share, and each kind rebuilt from its journal
// line after a crash (RecoveredAction picks the kind).
#pragma once

#include <memory>
#include <string>

#include "StepActions.h"

// Looks at `path`; a failure is the step's, on that path.
int StatOf(StepContext &ctx, const std::string &path, FileInfo &info);

std::unique_ptr<StepAction> RecoveredMakeDir(const std::string &path);
std::unique_ptr<StepAction> RecoveredEntryAction(const JournalLine &line);
std::unique_ptr<StepAction> RecoveredBackup(const std::string &backupDir, const std::string &path);
