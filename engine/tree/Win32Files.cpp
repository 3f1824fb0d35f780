#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include "Win32Files.h"

#include <utility>

#include "FileViews_win32.h"
#include "Win32Result.h"
#include "patch_result.h"

namespace {

// Every handle of the tree is synchronous. ReadFile and WriteFile with an
// OVERLAPPED hand the system the OVERLAPPED as a completion's context, and
// Wine sends one to its server for every such call: a round trip per piece.
// At an offset, without an event or a context, the native calls are the same
// read or write on Windows and none under Wine.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                                     PULONG);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, const void *, ULONG,
                                      PLARGE_INTEGER, PULONG);

// Reads `size` bytes at `offset`, in pieces of at most 1 GiB; the end of the
// file before them is an error.
int ReadWhole(HANDLE h, uint64_t offset, void *buffer, size_t size)
{
    char *p = static_cast<char *>(buffer);
    while (size > 0) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        IO_STATUS_BLOCK io = {};
        const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
        const NTSTATUS status = NtReadFile(h, nullptr, nullptr, nullptr, &io, p, chunk, &at, nullptr);
        if (status == STATUS_END_OF_FILE)
            return kPatchIoError;
        if (status != 0)
            return ResultFromNtStatus(status);
        const size_t got = io.Information;
        if (got == 0 || got > chunk)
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
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(m_end);
            IO_STATUS_BLOCK io = {};
            const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
            const NTSTATUS status = NtWriteFile(m_h, nullptr, nullptr, nullptr, &io, p, chunk, &at, nullptr);
            if (status != 0)
                return ResultFromNtStatus(status);
            const size_t put = io.Information;
            if (put == 0 || put > chunk)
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
