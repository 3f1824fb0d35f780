#include "Win32Files.h"

#include <utility>

#include "FileViews_win32.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace {

// Reads `size` bytes at `offset`, in pieces of at most 1 GiB; the end of the
// file before them is an error.
int ReadWhole(HANDLE h, uint64_t offset, void *buffer, size_t size)
{
    char *p = static_cast<char *>(buffer);
    while (size > 0) {
        OVERLAPPED ov = {};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!::ReadFile(h, p, chunk, &got, &ov))
            return ResultFromWin32Error(GetLastError());
        if (got == 0)
            return kPatchIoError;
        p += got;
        size -= got;
        offset += got;
    }
    return kPatchOk;
}

class Win32Read : public InputFile {
public:
    Win32Read(HANDLE h, uint64_t size) : m_h(h), m_size(size) {}
    ~Win32Read() override { CloseHandle(m_h); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        return ReadWhole(m_h, offset, buffer, size) == kPatchOk;
    }
    std::unique_ptr<FileViews> MapViews() override { return MapFileViews(m_h, m_size, *this); }

private:
    HANDLE m_h;
    uint64_t m_size;
};

class Win32Write : public OutputFile {
public:
    Win32Write(HANDLE h, std::function<bool(HANDLE)> keep) : m_h(h), m_keep(std::move(keep)) {}
    ~Win32Write() override
    {
        if (m_h != nullptr)
            CloseHandle(m_h);
    }
    // At the end it keeps itself: a read at an offset moves the handle's
    // file pointer.
    int Write(const void *data, size_t size) override
    {
        if (m_h == nullptr)
            return kPatchInternalError;
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            OVERLAPPED ov = {};
            ov.Offset = static_cast<DWORD>(m_end);
            ov.OffsetHigh = static_cast<DWORD>(m_end >> 32);
            DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD put = 0;
            if (!WriteFile(m_h, p, chunk, &put, &ov))
                return ResultFromWin32Error(GetLastError());
            if (put == 0)
                return kPatchIoError;
            p += put;
            size -= put;
            m_end += put;
        }
        return kPatchOk;
    }
    int ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (m_h == nullptr)
            return kPatchInternalError;
        return ReadWhole(m_h, offset, buffer, size);
    }
    int Commit() override
    {
        if (m_h == nullptr)
            return kPatchInternalError;
        int r = FlushFileBuffers(m_h) ? kPatchOk : ResultFromWin32Error(GetLastError());
        if (!CloseHandle(m_h) && r == kPatchOk)
            r = ResultFromWin32Error(GetLastError());
        m_h = nullptr;
        return r;
    }
    int Close() override
    {
        if (m_h == nullptr)
            return kPatchInternalError;
        int r = (m_keep && m_keep(m_h)) || CloseHandle(m_h) ? kPatchOk : ResultFromWin32Error(GetLastError());
        m_h = nullptr;
        return r;
    }

private:
    HANDLE m_h;
    uint64_t m_end = 0;
    std::function<bool(HANDLE)> m_keep;
};

}  // namespace

std::unique_ptr<InputFile> MakeWin32Read(HANDLE h, uint64_t size)
{
    return std::unique_ptr<InputFile>(new Win32Read(h, size));
}

std::unique_ptr<OutputFile> MakeWin32Write(HANDLE h, std::function<bool(HANDLE)> keep)
{
    return std::unique_ptr<OutputFile>(new Win32Write(h, std::move(keep)));
}
