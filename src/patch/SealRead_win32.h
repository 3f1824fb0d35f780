// The release seal read whole from the handle the updater opened it with.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// Reads `seal` to its end or to `bytes.size()`, whichever comes first, and
// cuts `bytes` to what was read. A read that fails part-way is the file's
// failure (41, 43...), never a seal cut short: 0 only for a whole read.
int ReadSealBytes(HANDLE seal, std::vector<uint8_t> &bytes);
