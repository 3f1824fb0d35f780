// Files of the tree opened for reading and newly made for writing, natively.
#pragma once

#include <memory>

#include "FileSystem.h"

// Both take over `fd`. A descriptor that is not of a plain file is closed
// (kPatchIoError).
int OpenReadFd(int fd, std::unique_ptr<InputFile> &file);
std::unique_ptr<OutputFile> MakePosixWrite(int fd);
