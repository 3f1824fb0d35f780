/*
 * Writes and reads bytes as lower-case hexadecimal and reads bounded decimals, refusing other
 * spellings of the same value.
 */
#include "TextNumbers.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;  // upper case is not the files' form
}

}  // namespace

std::string Hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

bool ParseHex(const std::string &text, uint8_t *out, size_t n)
{
    if (text.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // The high digit comes first: "1f" gives 1 and 15, so 1 << 4 | 15 = 31. A bad digit later
        // on leaves the earlier bytes already written to `out`.
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool ParseDecimal(const std::string &text, uint64_t max, uint64_t &value)
{
    // "0" passes, "" and "07" do not.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // value * 10 + d <= max, without overflowing: a long text stops here.
        if (d > max || value > (max - d) / 10)
            return false;
        value = value * 10 + d;
    }
    return true;
}
