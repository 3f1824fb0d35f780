#include "HandDelta.h"

#include "Delta.h"

namespace {

void PutVarint(std::vector<uint8_t> &out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void PutLe64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void PutCommand(std::vector<uint8_t> &commands, const DeltaCommand &c)
{
    PutVarint(commands, c.literal);
    PutVarint(commands, (static_cast<uint64_t>(c.seek) << 1) ^ static_cast<uint64_t>(c.seek >> 63));
    PutVarint(commands, c.copy);
}

std::vector<uint8_t> CommandStream(const std::vector<DeltaCommand> &commands)
{
    std::vector<uint8_t> out;
    for (const DeltaCommand &c : commands)
        PutCommand(out, c);
    return out;
}

std::vector<uint8_t> ZeroDifferences(uint64_t n)
{
    std::vector<uint8_t> out;
    // Zero gives an empty stream, not an encoded 0.
    if (n > 0)
        PutVarint(out, n);
    return out;
}

std::vector<uint8_t> AssembleDelta(const std::vector<uint8_t> &commands, const std::vector<uint8_t> &differences,
                                   const std::vector<uint8_t> &literals)
{
    // A whole-file stream is the same kind of stream as each of the three.
    std::vector<uint8_t> streams[3] = {BuildFull(commands.data(), commands.size()),
                                       BuildFull(differences.data(), differences.size()),
                                       BuildFull(literals.data(), literals.size())};
    std::vector<uint8_t> out;
    for (const auto &s : streams)
        PutLe64(out, s.size());
    for (const auto &s : streams)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}
