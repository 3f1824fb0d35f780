// An image's bytes read from a file as they are asked for, for the tools
// and tests that take real files: nothing of the file is held.
#pragma once

#include <cstdio>
#include <string>

#include "CodeRefs.h"
#include "patch_result.h"

// Each Read seeks first, so reads may come in any order, but they share one file position:
// concurrent calls would disturb each other.
class FileImageBytes : public ImageBytes {
public:
    // A file that does not open leaves the size at 0, so Read refuses even one byte before it
    // touches the null handle.
    explicit FileImageBytes(const std::string &path) : m_file(std::fopen(path.c_str(), "rb"))
    {
        if (m_file != nullptr && Seek(0, SEEK_END))
            m_size = Tell();
    }
    ~FileImageBytes() override
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    // The destructor closes the handle, so a copy would close it twice.
    FileImageBytes(const FileImageBytes &) = delete;
    FileImageBytes &operator=(const FileImageBytes &) = delete;

    bool Opened() const { return m_file != nullptr; }
    uint64_t Size() const override { return m_size; }
    int Read(uint64_t offset, uint8_t *dst, size_t n) override
    {
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, 20 at
        // offset 90 are refused, as only 10 remain.
        if (offset > m_size || n > m_size - offset || !Seek(offset, SEEK_SET))
            return kPatchIoError;
        return std::fread(dst, 1, n, m_file) == n ? kPatchOk : kPatchIoError;
    }

private:
    bool Seek(uint64_t offset, int whence)
    {
#ifdef _WIN32
        return _fseeki64(m_file, static_cast<long long>(offset), whence) == 0;
#else
        return fseeko(m_file, static_cast<off_t>(offset), whence) == 0;
#endif
    }
    uint64_t Tell()
    {
#ifdef _WIN32
        return static_cast<uint64_t>(_ftelli64(m_file));
#else
        return static_cast<uint64_t>(ftello(m_file));
#endif
    }

    std::FILE *m_file;
    uint64_t m_size = 0;
};
