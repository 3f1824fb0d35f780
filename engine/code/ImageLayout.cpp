#include "ImageLayout.h"

#include <algorithm>

bool SortRuns(std::vector<LoadedRun> &runs)
{
    std::sort(runs.begin(), runs.end(), [](const LoadedRun &a, const LoadedRun &b) { return a.offset < b.offset; });
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i - 1].offset + runs[i - 1].size > runs[i].offset)
            return false;
    std::vector<AddressRange> addresses;
    for (const LoadedRun &r : runs)
        addresses.push_back(AddressRange{r.address, r.address + r.size});
    return SortRanges(addresses);
}

bool SortRanges(std::vector<AddressRange> &ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const AddressRange &a, const AddressRange &b) { return a.begin < b.begin; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i - 1].end > ranges[i].begin)
            return false;
    return true;
}
