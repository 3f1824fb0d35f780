/*
 * Feeds a file through one bounded buffer into a digest, with a chance to cancel before each
 * piece.
 */
#include "FileHash.h"

#include <algorithm>
#include <vector>

#include "TaskResult.h"
#include "patch_result.h"

int HashWholeFile(InputFile &file, Digest &digest, const std::atomic<bool> *stop)
{
    // Often on a worker thread, where an exception would end the process.
    return ResultOf([&] {
        Sha256 h;
        const uint64_t size = file.Size();
        // An empty file gets one byte here and skips the loop.
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(256 << 10, size + 1)));
        for (uint64_t at = 0; at < size;) {
            if (stop && *stop)
                return static_cast<int>(kPatchCancelled);
            // A 600 KiB file is read as 256, 256 and 88 KiB.
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
            if (!file.ReadAt(at, buf.data(), n))
                return static_cast<int>(kPatchIoError);
            h.Update(buf.data(), n);
            at += n;
        }
        // Assigned only here, so a failed or cancelled run leaves the caller's digest as it was.
        digest = h.Final();
        return static_cast<int>(kPatchOk);
    });
}
