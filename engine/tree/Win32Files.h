// Files of the tree opened for reading and newly made for writing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "FileSystem.h"

// Both take over `h`. A written file closed without a flush is handed to
// `keep` when given, which takes it over when it returns true.
std::unique_ptr<InputFile> MakeWin32Read(HANDLE h, uint64_t size);
std::unique_ptr<OutputFile> MakeWin32Write(HANDLE h, std::function<bool(HANDLE)> keep = {});
