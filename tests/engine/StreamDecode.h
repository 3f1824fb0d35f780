// A step's entries decoded as the step decodes them: through one set of step
// streams, on a worker pool, within a decode budget, in index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PatchFormat.h"
#include "Trees.h"

class WorkerPool;


struct StepDecode {
    WorkerPool *pool = nullptr;  // null: blocks decoded on the calling thread
    size_t budget = 0;           // 0: what the index leaves (DecodeBudget)
};

// Decodes every entry of `index` that has a payload, the old versions taken
// from `old`; each new file in `out` by its path. Returns the first failure.
int DecodeStep(ByteSource &patch, const PatchIndex &index, const Tree &old, const StepDecode &how, Tree &out);

// Reads the index and decodes as above.
int DecodePatch(const std::vector<uint8_t> &patch, const Tree &old, const StepDecode &how, Tree &out);
