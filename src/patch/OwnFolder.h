// The folder of the updater's own program file: where the engine, the patch
// files and the release's manifests are.
#pragma once

#include <string>

// With its trailing backslash; empty when the system cannot tell.
std::wstring OwnFolder();

// Makes the own folder the current directory, where the engine looks for the
// patch files, whatever folder the updater was started from.
bool MakeOwnFolderCurrent();
