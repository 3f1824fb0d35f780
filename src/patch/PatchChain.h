// The chain of nineteen patch steps that brings 6.0C to Release 8.
#pragma once

// Runs the chain on `installDir` (which ends with a backslash). Rows 1 to 13
// never carry the backup switch; rows 14 to 19 carry the user's choice.
// Returns 1 when row 17 or 18 succeeded; otherwise shows the chain's failure
// message and returns 0.
int ApplyPatchChain(const char *installDir, int bBackup);
