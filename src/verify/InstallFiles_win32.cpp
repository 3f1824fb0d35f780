#include <windows.h>

#include "InstallFiles.h"
#include "patch_result.h"

const char kPathSeparator = '\\';

namespace {

constexpr DWORD kReadPiece = 1u << 20;

std::wstring Wide(UINT codePage, const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &w[0], n);
    return w;
}

class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_h; }
    bool ok() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

HANDLE OpenForReading(const std::wstring &path)
{
    // Shared as widely as possible: a check must not stand in anyone's way.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

class Win32InstallFiles : public InstallFiles {
public:
    explicit Win32InstallFiles(const std::string &installDir) : m_dir(Wide(CP_ACP, installDir))
    {
        if (!m_dir.empty() && m_dir.back() != L'\\' && m_dir.back() != L'/')
            m_dir += L'\\';
    }

    EntryKind Stat(const std::string &path, uint64_t &size) override
    {
        size = 0;
        std::wstring full;
        if (!Full(path, full))
            return EntryKind::kUnknown;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) {
            DWORD e = GetLastError();
            return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? EntryKind::kAbsent : EntryKind::kUnknown;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return EntryKind::kNotAFile;
        size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return EntryKind::kFile;
    }

    bool Hash(const std::string &path, Digest &digest, uint64_t &bytes) override
    {
        bytes = 0;
        std::wstring full;
        if (!Full(path, full))
            return false;
        Handle file(OpenForReading(full));
        if (!file.ok())
            return false;
        std::vector<uint8_t> piece(kReadPiece);
        Sha256 sum;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), piece.data(), kReadPiece, &got, nullptr))
                return false;
            if (got == 0)
                break;
            sum.Update(piece.data(), got);
            bytes += got;
        }
        digest = sum.Final();
        return true;
    }

private:
    bool Full(const std::string &path, std::wstring &full) const
    {
        std::wstring rel = Wide(CP_UTF8, path);
        if (rel.empty() || m_dir.empty())
            return false;
        for (wchar_t &c : rel)
            if (c == L'/')
                c = L'\\';
        full = m_dir + rel;
        return true;
    }

    std::wstring m_dir;
};

}  // namespace

std::unique_ptr<InstallFiles> OpenInstallFiles(const std::string &installDir)
{
    return std::make_unique<Win32InstallFiles>(installDir);
}

int ReadSmallFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    std::wstring wide = Wide(CP_ACP, path);
    if (wide.empty())
        return kPatchFileUnreadable;
    Handle file(OpenForReading(wide));
    LARGE_INTEGER size;
    if (!file.ok() || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0)
        return kPatchFileUnreadable;
    if (static_cast<uint64_t>(size.QuadPart) > maxSize)
        return kPatchTooLarge;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD want = bytes.size() - at > kReadPiece ? kReadPiece : static_cast<DWORD>(bytes.size() - at);
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + at, want, &got, nullptr) || got == 0) {
            bytes.clear();
            return kPatchFileUnreadable;
        }
        at += got;
    }
    return kPatchOk;
}
