// Reads a patch as the engine would before it changes anything: the index,
// then every payload decoded against a stand-in old file.
#pragma once

#include <cstddef>
#include <cstdint>

int CheckPatchBytes(const uint8_t *data, size_t size);
