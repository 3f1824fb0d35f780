// A patch read from a file, through the engine's file system.
#pragma once

#include <memory>

#include "FileSystem.h"
#include "PatchFormat.h"
#include "patch_result.h"

// Owns an open InputFile and turns its yes-or-no reads into PatchResults. A range that runs past
// the end is refused before the file is asked, with a subtraction that cannot wrap.
class FileSource : public ByteSource {
public:
    explicit FileSource(std::unique_ptr<InputFile> file) : m_file(std::move(file)) {}
    uint64_t Size() const override { return m_file->Size(); }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > Size() || size > Size() - offset || !m_file->ReadAt(offset, buffer, size))
            return kPatchFileUnreadable;
        return kPatchOk;
    }

private:
    std::unique_ptr<InputFile> m_file;
};
