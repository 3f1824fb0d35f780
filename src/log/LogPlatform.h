// What the log needs of the system: appending to a file, the user's
// temporary folder, the local time, a clock for what the confirmation
// costs, and what the system says of the installation's folders and files.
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

// Why the system refuses to let `path` be written, in its own words with
// its error number ("Access is denied (error 5)"); empty when it lets it.
// A file is opened for writing and let go; a folder `path` (ending with a
// separator) is asked to take a new file that goes again on close. Nothing
// else is created, changed or followed.
std::string WriteRefusal(const std::string &path);

// The folder a backup of the installation `installDir` (with its trailing
// separator) would go to now, as the engine chooses it: "backup", else the
// first of "backup (2)" to "backup (99)" that is not there; empty when all
// are.
std::string FreeBackupFolder(const std::string &installDir);
