// Delta payloads written command by command, for boundary and hostile cases
// that the builder would never write.
#pragma once

#include <cstdint>
#include <vector>

#include "PatchFormat.h"

struct DeltaCommand {
    uint64_t literal;
    int64_t seek;  // for a copy from the new file, the distance back
    uint64_t copy;
    bool fromNew = false;
};

void PutCommand(std::vector<uint8_t> &commands, const DeltaCommand &c);
std::vector<uint8_t> CommandStream(const std::vector<DeltaCommand> &commands);
// The commands of a command stream the builder wrote, each seek as the
// distance it moves the old position.
std::vector<DeltaCommand> ReadCommands(const std::vector<uint8_t> &commands);
// The difference stream, as stored, of `n` copied bytes equal to the old ones.
std::vector<uint8_t> ZeroDifferences(uint64_t n);
// The entry's parts of the three streams.
EntryParts AssembleDelta(const std::vector<uint8_t> &commands, const std::vector<uint8_t> &differences,
                         const std::vector<uint8_t> &literals);
