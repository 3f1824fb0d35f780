// Payload encodings: a whole file compressed, or a delta against the old
// version. Building works in memory; applying streams in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "PatchFormat.h"

class InputFile;

// Every compressed stream is raw LZMA2 after its property byte, with a
// dictionary of at most kStreamDictMax bytes: the applier refuses larger
// ones, which bounds its memory whatever the file size.
constexpr uint32_t kStreamDictMax = 4u << 20;

// Delta payload: three streams (commands, differences, literals) after a
// 24-byte table of their lengths; the differences are stored as zero runs.
// Each command is
//   literal length, old-position seek (signed), copy length
// and produces the literal bytes, then `copy length` bytes of the old file
// from the position after the seek, each plus a difference byte.
std::vector<uint8_t> BuildDelta(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize);
std::vector<uint8_t> BuildFull(const uint8_t *data, size_t size);

// Receives the new file's bytes, in order; returns a PatchResult.
using ByteSink = std::function<int(const uint8_t *data, size_t size)>;

// Called often while decoding, whether or not bytes are produced (at least
// once per command and per read of the old file); answers false to stop,
// which fails the decoding with kPatchCancelled. It should be cheap.
using WorkTick = std::function<bool()>;

// Decodes the payload of `entry` from `patch`, reading the old version from
// `oldFile` (null for kEncFull), into `sink`. Produces exactly entry.newSize
// bytes or fails with kPatchBadDelta / kPatchCorrupt, or the sink's result.
int DecodePayload(ByteSource &patch, const PatchEntry &entry, InputFile *oldFile, const ByteSink &sink,
                  const WorkTick &tick);
