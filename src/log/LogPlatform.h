// What the log needs of the system: appending to a file, the local time and
// a clock for what the confirmation costs.
#pragma once

#include <cstdint>
#include <string>

// Appends `bytes` to `path` (system code page), creating the file.
bool AppendToFile(const std::string &path, const std::string &bytes);

// "2026-12-18 18:45:02", the local date and time.
std::string LocalTimestamp();

uint64_t MonotonicMilliseconds();
