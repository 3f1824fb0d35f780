// What a Windows error means to the engine.
#pragma once

// ERROR_ALREADY_EXISTS is a leftover in the way: the engine only ever
// creates, renames to and makes names that must be free.
int ResultFromWin32Error(unsigned long error);

// The same for an NTSTATUS, through the system's own translation.
int ResultFromNtStatus(long status);
