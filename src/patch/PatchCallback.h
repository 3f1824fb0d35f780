// The engine callback: relays reports to the progress display and keeps the
// user interface alive while a step runs.
#pragma once

#include "patchw32.h"

// Dispatches at most ten pending messages of the calling thread, never waits.
void PumpMessages();

// Answers the go-on text, or null once the user has cancelled.
char *PATCH_STDCALL PatchCallback(int id, void *data);
