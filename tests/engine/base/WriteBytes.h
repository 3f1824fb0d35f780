// A file written with the bytes given, for the tools that write the refused
// files and the corpora checked in.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
