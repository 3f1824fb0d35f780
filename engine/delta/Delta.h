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
//   literal length, copy length * 2 + kind, then for kind 0 an old-position
//   seek (signed), for kind 1 a distance back into the new file
// and produces the literal bytes, then `copy length` bytes: of the old file
// from the position after the seek, each plus a difference byte (kind 0), or
// exactly those the new file has `distance` bytes before (kind 1), which
// must all be written already. Large files are matched in pieces on several
// threads.
EntryParts BuildDelta(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize);
EntryParts BuildFull(const uint8_t *data, size_t size);
// Differences as the difference part holds them: zero runs.
std::vector<uint8_t> ZeroRuns(const std::vector<uint8_t> &differences);

// Receives the new file's bytes, in order; returns a PatchResult.
using ByteSink = std::function<int(const uint8_t *data, size_t size)>;

// Gives back `size` bytes at `offset` of what the sink has received so far
// (the decoder asks only for those); returns a PatchResult.
using ReadBack = std::function<int(uint64_t offset, uint8_t *data, size_t size)>;

// Called often while decoding, whether or not bytes are produced (at least
// once per command, per read of the old file and per wait for a block);
// answers false to stop, which fails the decoding with kPatchCancelled. It
// should be cheap.
using WorkTick = std::function<bool()>;

// Decodes `entry` from the step's streams, reading the old version of its
// base from `oldFile` (null for kEncFull), into `sink`; copies from the new
// file read it back through `written`. Produces exactly entry.newSize bytes
// from exactly the entry's parts, or fails with kPatchBadDelta /
// kPatchCorrupt, or the sink's or the read-back's result.
int DecodeEntry(StepStreams &streams, const PatchEntry &entry, InputFile *oldFile, const ByteSink &sink,
                const ReadBack &written, const WorkTick &tick);
