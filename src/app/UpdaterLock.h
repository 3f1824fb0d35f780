// One updater at a time on this computer: a named mutex held for the
// updater's whole life.
#pragma once

#include <windows.h>

enum UpdaterLockResult {
    kUpdaterLockTaken = 0,    // this is the only updater
    kUpdaterLockHeld = 1,     // another updater holds it
    kUpdaterLockFailed = 2,   // neither name could be made
};

// The lock of the whole computer; the session's when the computer's cannot
// be made here.
extern const wchar_t kUpdaterLockGlobal[];
extern const wchar_t kUpdaterLockLocal[];

// Makes the mutex under `globalName`, or failing that (a system that lets
// this user make no global names) under `localName`. A name that another
// updater holds, whoever it runs for, is held. `handle` is closed by the
// system when the process ends.
UpdaterLockResult TakeUpdaterLock(const wchar_t *globalName, const wchar_t *localName, HANDLE &handle);
