// What a failed system call's errno means to the engine.
#pragma once

// EEXIST is a leftover in the way: the engine only ever creates, renames to
// and makes names that must be free.
int ResultFromErrno(int e);
