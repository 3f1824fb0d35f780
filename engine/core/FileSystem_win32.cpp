#include <windows.h>

#include "FileSystem.h"
#include "patch_result.h"

namespace {

std::wstring Wide(const std::string &utf8)
{
    std::wstring w;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    w.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    for (wchar_t &c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

int FromError(DWORD e)
{
    switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kPatchDiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED: return kPatchFileInUse;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kPatchOutOfMemory;
    default: return kPatchIoError;
    }
}

class Win32Read : public InputFile {
public:
    Win32Read(HANDLE h, uint64_t size) : m_h(h), m_size(size) {}
    ~Win32Read() override { CloseHandle(m_h); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void *buffer, size_t size) override
    {
        char *p = static_cast<char *>(buffer);
        while (size > 0) {
            OVERLAPPED ov = {};
            ov.Offset = static_cast<DWORD>(offset);
            ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD got = 0;
            if (!::ReadFile(m_h, p, chunk, &got, &ov) || got == 0)
                return false;
            p += got;
            size -= got;
            offset += got;
        }
        return true;
    }

private:
    HANDLE m_h;
    uint64_t m_size;
};

class Win32Write : public OutputFile {
public:
    explicit Win32Write(HANDLE h) : m_h(h) {}
    ~Win32Write() override
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    int Write(const void *data, size_t size) override
    {
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD put = 0;
            if (!WriteFile(m_h, p, chunk, &put, nullptr))
                return FromError(GetLastError());
            p += put;
            size -= put;
        }
        return kPatchOk;
    }
    int Commit() override
    {
        int r = FlushFileBuffers(m_h) ? kPatchOk : FromError(GetLastError());
        CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return r;
    }

private:
    HANDLE m_h;
};

class Win32FileSystem : public FileSystem {
public:
    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return FromError(GetLastError());
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) {
            CloseHandle(h);
            return kPatchIoError;
        }
        file.reset(new Win32Read(h, static_cast<uint64_t>(size.QuadPart)));
        return kPatchOk;
    }
    int Create(const std::string &path, std::unique_ptr<OutputFile> &file) override
    {
        HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return FromError(GetLastError());
        file.reset(new Win32Write(h));
        return kPatchOk;
    }
    int Rename(const std::string &from, const std::string &to) override
    {
        return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? kPatchOk
                                                                                         : FromError(GetLastError());
    }
    int Remove(const std::string &path) override
    {
        if (DeleteFileW(Wide(path).c_str()))
            return kPatchOk;
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kPatchOk : FromError(e);
    }
    int RemoveDir(const std::string &path) override
    {
        return RemoveDirectoryW(Wide(path).c_str()) ? kPatchOk : FromError(GetLastError());
    }
    int MakeDirectory(const std::string &path) override
    {
        return CreateDirectoryW(Wide(path).c_str(), nullptr) ? kPatchOk : FromError(GetLastError());
    }
    FileInfo Stat(const std::string &path) override
    {
        FileInfo info;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
            return info;
        info.exists = true;
        info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        info.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return info;
    }
};

}  // namespace

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return std::unique_ptr<FileSystem>(new Win32FileSystem); }
