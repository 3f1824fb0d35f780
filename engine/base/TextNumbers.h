// Numbers as the engine's text files spell them (journals, records, seals,
// key files): each has one spelling, so a file read back is the file that
// was written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hexadecimal, two digits a byte.
std::string Hex(const uint8_t *bytes, size_t n);
template <size_t N> std::string Hex(const std::array<uint8_t, N> &bytes) { return Hex(bytes.data(), N); }

// Exactly 2 * n lower-case hexadecimal digits.
bool ParseHex(const std::string &text, uint8_t *out, size_t n);
template <size_t N> bool ParseHex(const std::string &text, std::array<uint8_t, N> &out)
{
    return ParseHex(text, out.data(), N);
}

// A decimal without sign or leading zeros, at most `max`.
bool ParseDecimal(const std::string &text, uint64_t max, uint64_t &value);
