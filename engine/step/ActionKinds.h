// What the kinds of action share, and each kind rebuilt from its journal
// line after a crash (RecoveredAction picks the kind).
#pragma once

#include <memory>
#include <string>

#include "StepActions.h"

std::unique_ptr<StepAction> RecoveredMakeDir(const std::string &path);
std::unique_ptr<StepAction> RecoveredEntryAction(const JournalLine &line);
std::unique_ptr<StepAction> RecoveredBackup(const std::string &backupDir, const JournalLine &line);
