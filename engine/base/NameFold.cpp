/*
 * Builds the key under which names differing only in letter case are equal. FoldName walks the
 * bytes: ASCII is folded in place, a longer sequence is decoded by BmpAt, mapped by FoldCodeUnit
 * through a table of runs and encoded again. What BmpAt turns down is copied a byte at a time, so
 * every input gives a key. A key can differ in length from its name, so offsets in one do not hold
 * in the other.
 */
#include "NameFold.h"

#include <algorithm>
#include <cstdint>

#include "NameFoldTable.h"

char16_t FoldCodeUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= 'a' && unit <= 'z' ? static_cast<char16_t>(unit - 'a' + 'A') : unit;
    const FoldRun *end = kFoldRuns + kFoldRunCount;
    // Finds the first run starting after `unit`, so only the run before it can hold the unit; this
    // needs the table sorted by `first`.
    const FoldRun *run = std::upper_bound(kFoldRuns, end, unit, [](char16_t u, const FoldRun &r) { return u < r.first; });
    if (run == kFoldRuns)
        return unit;
    --run;
    // With `first` 0x101 and `step` 2, 0x103 belongs to the run and 0x104 does not.
    if (unit > run->last || (unit - run->first) % run->step != 0)
        return unit;
    return static_cast<char16_t>(unit + run->delta);
}

namespace {

// The code point of the well-formed BMP sequence at `i` (1 to 3 bytes) and
// its length; 0 when there is none (ASCII is done apart, beyond the plane
// and malformed bytes stay).
size_t BmpAt(const std::string &s, size_t i, char16_t &unit)
{
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp, least;
    if ((b & 0xe0) == 0xc0)
        len = 2, cp = b & 0x1fu, least = 0x80;
    else if ((b & 0xf0) == 0xe0)
        len = 3, cp = b & 0x0fu, least = 0x800;
    else
        return 0;
    if (len > s.size() - i)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3fu);
    }
    // Overlong forms are refused: C1 81 decodes to 0x41, below the least of 0x80 for two bytes.
    if (cp < least || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    unit = static_cast<char16_t>(cp);
    return len;
}

void AppendUtf8(std::string &out, char16_t unit)
{
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xc0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (unit & 0x3f));
    }
}

}  // namespace

std::string FoldName(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        char16_t unit;
        if (b < 0x80) {
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
            ++i;
        } else if (size_t len = BmpAt(name, i, unit)) {
            AppendUtf8(out, FoldCodeUnit(unit));
            i += len;
        } else {
            out += name[i++];
        }
    }
    return out;
}
