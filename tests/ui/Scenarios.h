// The scenarios of ui_driver, each a function that drives VantrellPatch.exe
// as a person would and returns 0 when every check of it held.
#pragma once

#include <string>

// DialogScenarios.cpp: the dialog before any update.
int StartupDefault();
int StartupRegistry();
int CloseWays();
int WrongDirAndRunning();
int Browse();
int MoreInfoAndReadme();
int EnterKey();
int MissingEngine();
int OtherCurrentDirectory();
int CyrillicFolder();
int CyrillicRegistry();

// UpdateScenarios.cpp: updates from start to end.
int WholeUpdate(bool backup);
int FailingChain();
int CancelDuringStep();
int ClickDuringChain();
int HeldLastStep();
int HeldEarlyStep();
int HeldLateStep();
int CancelRealChain();
int BackupAfterFailure();
int BackupExists();
int ReadOnlyFile();
int Demo(const std::string &releaseDir, bool backup);

// RunScenarios.cpp: the run that keeps an update whole.
int KilledMidChain();
int KeptCopyChanged();
int JournalReplayed();
int RunBusy();
int RunOutcomes();

// SealScenarios.cpp: the release seal.
int MissingPatchFile();
int SealSwappedPatch();
int SealSwappedManifest();
int SealSwappedEngine();
int SealMissing();
int SealTruncatedPatch();
int SealOtherKey();
int SealOtherRelease();
int SealPatchRewrittenAfterCheck();
int SealManifestRewrittenAfterCheck();
int SealHeldDuringStep();
int PlantedDlls();

// FailureScenarios.cpp: what the user is told when an update does not succeed.
int HandChangedFile();
int ReadOnlyFolder();
int BackupNamesUsedUp();
int FailureAfterFailure();
int LogNowhere();
int PatchFileHeld();
int DiskFull();
int JournalKeyLost();
int LogThroughLink();

// StartScenarios.cpp: a second updater, the lock, the first second after Update.
int TwoUpdaters();
int TwoUpdatersInFront();
int LockHeldByOtherProgram();
int WaitCursorAfterUpdate();

// LogScenarios.cpp: the log's line for every row.
int LogRowsBase6();
int LogRowsBase8();
int LogRowsPro3();
