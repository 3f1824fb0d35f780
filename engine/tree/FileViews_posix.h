// Views of a file open for reading, natively.
#pragma once

#include <cstdint>
#include <memory>

#include "FileSystem.h"

// Maps the whole of `fd` (`size` bytes; the descriptor stays the caller's
// and must outlive the views), or null when it cannot be mapped.
std::unique_ptr<FileViews> MapFileViews(int fd, uint64_t size);
