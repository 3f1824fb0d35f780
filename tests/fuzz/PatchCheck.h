// Reads a patch as the engine would before it changes anything: the index,
// then every payload decoded against a stand-in old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PatchFormat.h"

int CheckPatchBytes(const uint8_t *data, size_t size);

// The entries of a sound patch and their parts, decoded: to write it again
// with a change.
int ReadPatchParts(const std::vector<uint8_t> &patch, PatchIndex &index, std::vector<EntryParts> &parts);
