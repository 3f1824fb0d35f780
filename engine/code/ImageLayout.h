// What the headers of an image say, once checked: which runs of the file
// are loaded where, which of them are code, and the bounds of the image.
#pragma once

#include <cstdint>
#include <vector>

#include "CodeRefs.h"

// A run of the file loaded at an address (relative to the image base).
struct LoadedRun {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t address = 0;
    bool code = false;     // swept for relative references
    bool section = true;   // a section's (not a PE file's headers)
};

// An address range [begin, end).
struct AddressRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

struct ImageLayout {
    ImageKind kind = ImageKind::Pe32;
    uint64_t base = 0;
    bool mode64 = false;
    // Where a RIP-relative operand may point.
    AddressRange image;
    // Sorted by offset; no two overlap in the file or in their addresses.
    std::vector<LoadedRun> runs;
    // The executable sections' addresses (their whole virtual size), where a
    // relative call or jump may point; sorted.
    std::vector<AddressRange> code;
};

// Whether [begin, end) and [otherBegin, otherEnd) share a byte.
inline bool Overlap(uint64_t begin, uint64_t end, uint64_t otherBegin, uint64_t otherEnd)
{
    return begin < otherEnd && otherBegin < end;
}

// Sorts the runs by offset; false when two share a byte of the file or an
// address.
bool SortRuns(std::vector<LoadedRun> &runs);
// Sorts the ranges; false when two share an address.
bool SortRanges(std::vector<AddressRange> &ranges);
