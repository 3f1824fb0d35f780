// A patch read from a file, through the engine's file system.
#pragma once

#include <memory>

#include "FileSystem.h"
#include "PatchFormat.h"

class FileSource : public ByteSource {
public:
    explicit FileSource(std::unique_ptr<InputFile> file) : m_file(std::move(file)) {}
    uint64_t Size() const override { return m_file->Size(); }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > Size() || size > Size() - offset)
            return false;
        return m_file->ReadAt(offset, buffer, size);
    }

private:
    std::unique_ptr<InputFile> m_file;
};
