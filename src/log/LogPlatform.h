// What the log needs of the system: appending to a file, the user's
// temporary folder, the local time and a clock for what the confirmation
// costs.
#pragma once

#include <cstdint>
#include <string>

// Appends `bytes` to `path` (system code page): a file created there, or
// one that is there already if it is a plain file of its own. A link, a
// junction, a folder, a device or a file with a second name at `path` is
// never written through.
bool AppendToFile(const std::string &path, const std::string &bytes);

// The user's temporary folder with its trailing separator, in the system
// code page (a folder name outside it by its short name); empty when the
// system has none that can be named so.
std::string TemporaryFolder();

// "2026-12-18 18:45:02", the local date and time.
std::string LocalTimestamp();

uint64_t MonotonicMilliseconds();
