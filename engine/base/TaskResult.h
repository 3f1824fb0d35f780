// An exception as a result, for work done on the engine's worker threads:
// there one would end the process, and its waiter would never hear.
#pragma once

#include <new>

#include "patch_result.h"

// What `work` (returning a PatchResult) gives, an exception included.
template <typename Work> int ResultOf(Work &&work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return kPatchOutOfMemory;
    } catch (...) {
        return kPatchInternalError;
    }
}
