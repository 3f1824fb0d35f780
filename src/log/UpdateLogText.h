// The lines of VantrellPatch.log, each ending with CR LF, in the system code
// page. Kept apart from the file so that every wording can be tested.
#pragma once

#include <cstdint>
#include <string>

#include "FailureText.h"
#include "PatchChain.h"
#include "PatchRun.h"
#include "ReleaseCheck.h"
#include "ReleaseSeal.h"

// The version, the time, the directory, what the installation was found to
// be before the update (when `start` is given) and the backup choice, with
// the folder the backup goes to (empty: no name is free).
std::string LogHeader(const std::string &timestamp, const char *version, const std::string &installDir, int bBackup,
                      const StartingPoint *start = nullptr, const std::string &backupFolder = "backup");
// Why this report is not in the installation's own log.
std::string LogWrittenElsewhere(const std::string &installLogPath);
// "Found before the update: ..." with its reasons.
std::string LogStartingPoint(const StartingPoint &start);
// The line before the steps, on what their results mean.
std::string LogStepsIntro();

// The run that keeps the update whole: its begin (and what an earlier run
// cut short took to put back), its commit, its undo and what that put back.
// `lastFailed`: what is left to put back is of the last update of this
// updater, which failed, not of one cut short.
std::string LogRunBegin(const RunReport &report, bool lastFailed = false);
std::string LogRunCommit(const RunReport &report);
std::string LogRunUndo(const RunReport &report);

// The step's row, patch file and result, and what it did: the files it
// changed, that it changed nothing and why (its files were new already, a
// release the installation found before the update, `start`, has passed, the
// other edition's step), or that it failed, which file and why.
std::string LogStep(const ChainStep &step, const StepReport &report, const StartingPoint *start = nullptr);
// A row the chain did not run, and why.
std::string LogNotRun(const ChainStep &step, const RowNotRun &why);
std::string LogStopped(const ChainStep &step);
std::string LogChainFailed();
std::string LogChainDone();

// What the confirmation found, and what it cost.
// `afterFailure`: of where a chain that failed left the installation.
std::string LogConfirmation(const ReleaseConfirmation &c, uint64_t milliseconds, bool afterFailure = false);
std::string LogShown(const char *message);
// The update folder is not as its seal vouches: what and which file; the
// update stops before it changes anything.
std::string LogReleaseDamaged(const ReleaseDamage &damage);

// What stopped the update and what to do, as the user is told, with the
// row it happened in.
std::string LogStopCause(const StopCause &cause, const FailureWords &words);

// Why a step stopped, in words, for a cause of patch_result.h: `file` is
// the file to blame, relative to the installation (may be empty).
std::string StepCause(const ChainStep &step, int cause, const std::string &file);
