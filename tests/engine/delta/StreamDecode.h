// A step's entries decoded as the step decodes them: through one set of step
// streams, on a worker pool, within a decode budget, in index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "PatchFormat.h"
#include "Trees.h"

class WorkerPool;

// A file whose bytes are a string the caller keeps.
class StringInput : public InputFile {
public:
    explicit StringInput(const std::string &data);
    uint64_t Size() const override;
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override;

private:
    const std::string &m_data;
};

// Reads back from `made`, what a sink appended to so far.
int ReadBackFrom(const std::string &made, uint64_t offset, uint8_t *data, size_t size);

struct StepDecode {
    WorkerPool *pool = nullptr;  // null: blocks decoded on the calling thread
    size_t budget = 0;           // 0: what the index leaves (DecodeBudget)
};

// Decodes every entry of `index` that has a payload, the old versions taken
// from `old`; each new file in `out` by its path. Returns the first failure.
int DecodeStep(ByteSource &patch, const PatchIndex &index, const Tree &old, const StepDecode &how, Tree &out);

// Reads the index and decodes as above.
int DecodePatch(const std::vector<uint8_t> &patch, const Tree &old, const StepDecode &how, Tree &out);
