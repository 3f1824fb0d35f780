// Payload encodings: a whole file, or a delta against the old version, each
// in the entry's parts of the step's streams (PatchFormat.h). Building works
// in memory; applying streams in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "PatchFormat.h"

class InputFile;
class StepStreams;

// The parts of a delta: commands, differences (as zero runs) and literals.
// Each command is
//   literal length, old-position seek (signed), copy length
// and produces the literal bytes, then `copy length` bytes of the old file
// from the position after the seek, each plus a difference byte. Large files
// are matched in pieces on several threads.
EntryParts BuildDelta(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize);
EntryParts BuildFull(const uint8_t *data, size_t size);

// Receives the new file's bytes, in order; returns a PatchResult.
using ByteSink = std::function<int(const uint8_t *data, size_t size)>;

// Called often while decoding, whether or not bytes are produced (at least
// once per command, per read of the old file and per wait for a block);
// answers false to stop, which fails the decoding with kPatchCancelled. It
// should be cheap.
using WorkTick = std::function<bool()>;

// Decodes `entry` from the step's streams, reading the old version of its
// base from `oldFile` (null for kEncFull), into `sink`. Produces exactly entry.newSize
// bytes from exactly the entry's parts, or fails with kPatchBadDelta /
// kPatchCorrupt, or the sink's result.
int DecodeEntry(StepStreams &streams, const PatchEntry &entry, InputFile *oldFile, const ByteSink &sink,
                const WorkTick &tick);
