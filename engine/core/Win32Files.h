// Files of the tree opened for reading and newly made for writing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "FileSystem.h"

// Both take over `h`.
std::unique_ptr<InputFile> MakeWin32Read(HANDLE h, uint64_t size);
std::unique_ptr<OutputFile> MakeWin32Write(HANDLE h);
