// What the scenarios share: the updater's own words, and the steps a
// person takes and checks again and again.
#pragma once

#include <string>
#include <vector>

#include "Driver.h"

const char kTitle[] = "Vantrell Patch";

const char kRunning[] =
    "Error:  Vantrell is currently running.  Please close Vantrell before continuing with the patch.";

// The update's own words after an outcome that was not a success.
const char kPutBack[] = "Vantrell was put back exactly as it was before the update: nothing was changed.";

const char kAlreadyRunning[] =
    "Vantrell Patch is already running: only one update can run at a time.  Please finish the update in the window "
    "that is already open.";

bool IsBox(const Box &b, const char *text);

bool IsBox(const Box &b, const std::string &text);

std::string Joined(const std::vector<std::string> &words);

// "The report of this update is in ...", as our messages end when the
// report is in the installation.
std::string ReportIn(const Scenario &s);

// The message after the outcome: what stopped the update, that Vantrell was
// put back, what to do, and where the report is; the log says what the user
// saw.
void ExpectPutBack(Scenario &s, const std::string &stopped, const std::string &remedy);

// The boxes in order, each checked exactly and answered; the last one is
// also in the log as shown.
void ExpectBoxes(Scenario &s, const std::vector<std::string> &texts, const char *shot);

const char kCloseThatProgram[] = "Close that program, then click Update again.";

const char kStoppedByUser[] = "You stopped the update.";

const char kUpdateWhenYouWant[] = "Click Update again when you want to update Vantrell.";

const char kReinstall[] = "Reinstall Vantrell (or put back that file from your own copy), then run this update again.";

// "C:\...\Vantrell\vido32.exe is in use by another program."
std::string InUse(const Scenario &s, const std::string &file);

void SetDir(Scenario &s, const std::string &dir);

// Confirms "Vantrell is updated!" and checks that the program then ends;
// with the scripted engine, that its run was kept before the box.
void ExpectUpdated(Scenario &s, bool scriptedRun = false);

bool BuildPatchFile(const std::string &oldDir, const std::string &newDir, const std::string &out);

// Clicks Update with the field at the installation and waits for the outcome.
Box UpdateAndWait(Scenario &s, const char *shot);

// Checks the outcome "The Patch was not successful.", then that Vantrell
// was put back: the dialog stays with its entries, and the log says what
// the user saw.
void ExpectNotConfirmed(Scenario &s, const Box &b, const std::string &stopped, const std::string &remedy);

const char kDamaged[] =
    "The update files are damaged: a file of this update is missing, has been changed, or is not part of it.  "
    "Nothing was changed.  Please unpack the update again, into a new folder, and start VantrellPatch.exe from there.";

// The demo release a scenario started from.
std::string DemoRelease(const Scenario &s, const std::string &edition, int release);

// Clicks Update on an update folder that is not as sealed: our message, the
// dialog stays, the installation as it was at `fromRelease`, no step run,
// and the log names what is wrong (`why`, from the file's name on).
void ExpectDamaged(Scenario &s, const std::string &edition, int fromRelease, const std::string &why, const char *shot);

// After an update that was put back: the installation byte for byte as it
// was, and no backup of that update left.
void ExpectAsBefore(Scenario &s, const std::string &edition, int fromRelease);

// The log's line for the release the installation was found at; when a file
// cannot be read (held by another program), the release it is closest to.
std::string FoundBefore(const std::string &edition, int release, bool exact = true);

// Waits up to 15 s for `text` in the update's log.
bool WaitForLog(Scenario &s, const std::string &text);

// Starts an update of the installation and ends the updater the hard way
// once the log shows row `row`: the engine's run is left open.
void KillAfterRow(Scenario &s, int row);
