// Bytes from the system's random source.
#pragma once

#include <cstddef>

// False when the system gives none.
bool RandomBytes(void *data, size_t size);
