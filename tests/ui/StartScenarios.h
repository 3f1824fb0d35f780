// The scenarios of the update's start: a second updater, a name of the
// updater's held by another program, and what the user sees within a
// second of clicking Update.
#pragma once

int TwoUpdatersInFront();
int LockHeldByOtherProgram();
int WaitCursorAfterUpdate();
