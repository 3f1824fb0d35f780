// What an entry's parts come to once compressed, measured three ways, from
// quick to exact: to choose between codings when a patch is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PatchFormat.h"

// Each part by zstd level 3: enough to choose between a delta and the whole
// file, or between the code deltas of one pair.
size_t RoughCost(const EntryParts &parts);
// One run of bytes the same way (an empty one costs its frame).
size_t RoughCost(const std::vector<uint8_t> &bytes);

// Cut into the writer's blocks, each compressed well but far quicker than
// the writer does (zstd level 9): where the rough cost of the whole parts
// misjudges differences that are mostly zero runs. On the compiler's rustdoc
// and two builds of our PE files it ranks a code delta and a plain one as
// the writer's own coding does, within a fifth of the time.
size_t PackedCost(const EntryParts &parts, uint32_t blockBytes);

// Cut and coded exactly as the writer codes its blocks (`codec` as
// WriteOptions::codec): slower, for a choice PackedCost leaves close.
size_t WrittenCost(const EntryParts &parts, uint32_t blockBytes, int codec);
