/*
 * Turns delta commands into the varint stream a patch stores and back again. PutCommand and
 * ReadCommands are inverses, so their packing must change together: three varints a command, in
 * the order literal length, copy length with its source flag, seek. AssembleDelta then places the
 * three finished streams in an entry's parts.
 */
#include "HandDelta.h"

#include "Delta.h"
#include "LittleEndian.h"

void PutCommand(std::vector<uint8_t> &commands, const DeltaCommand &c)
{
    PutVarint(commands, c.literal);
    PutVarint(commands, c.copy << 1 | (c.fromNew ? 1 : 0));
    // Zigzag keeps short backward seeks short: -3 becomes 5, and ReadCommands turns 5 into 2 ^ -1
    // = -3. A distance back in the new file is stored unfolded.
    PutVarint(commands, c.fromNew ? static_cast<uint64_t>(c.seek)
                                  : (static_cast<uint64_t>(c.seek) << 1) ^ static_cast<uint64_t>(c.seek >> 63));
}

std::vector<uint8_t> CommandStream(const std::vector<DeltaCommand> &commands)
{
    std::vector<uint8_t> out;
    for (const DeltaCommand &c : commands)
        PutCommand(out, c);
    return out;
}

std::vector<DeltaCommand> ReadCommands(const std::vector<uint8_t> &commands)
{
    std::vector<DeltaCommand> out;
    size_t at = 0;
    auto varint = [&] {
        uint64_t v = 0;
        for (int shift = 0; at < commands.size(); shift += 7) {
            const uint8_t b = commands[at++];
            v |= uint64_t{b & 0x7fu} << shift;
            if (b < 0x80)
                break;
        }
        return v;
    };
    while (at < commands.size()) {
        DeltaCommand c;
        c.literal = varint();
        const uint64_t copy = varint(), third = varint();
        c.copy = copy >> 1;
        c.fromNew = copy & 1;
        c.seek = c.fromNew ? static_cast<int64_t>(third) : static_cast<int64_t>(third >> 1) ^ -static_cast<int64_t>(third & 1);
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> ZeroDifferences(uint64_t n)
{
    std::vector<uint8_t> out;
    // No copied bytes give an empty stream, not a run of length 0.
    if (n > 0)
        PutVarint(out, n);
    return out;
}

EntryParts AssembleDelta(const std::vector<uint8_t> &commands, const std::vector<uint8_t> &differences,
                         const std::vector<uint8_t> &literals)
{
    EntryParts p;
    p.part[kStreamCommands] = commands;
    p.part[kStreamDifferences] = differences;
    p.part[kStreamLiterals] = literals;
    return p;
}
