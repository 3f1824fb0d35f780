// Views of a file open for reading, on Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "FileSystem.h"

// Views of the file open at `h` (`size` bytes), mapped as copies need them,
// or null when it cannot be mapped. `h` must be held without write sharing
// (FileTree::OpenRead): then no program can write to the file or make it
// shorter while it is mapped. `file` reads what no view can be made for; both
// stay the caller's and must outlive the views.
std::unique_ptr<FileViews> MapFileViews(HANDLE h, uint64_t size, InputFile &file);
