// A step's patch written by hand rather than by the builder, so that its
// block size and codec can be chosen: the files of `to` not in `from` added
// whole, the others as deltas against their version in `from`.
#pragma once

#include <cstdint>
#include <vector>

#include "PatchFormat.h"
#include "Trees.h"

std::vector<uint8_t> WriteStep(const Tree &from, const Tree &to, uint32_t blockBytes, int codec = WriteOptions{}.codec);
