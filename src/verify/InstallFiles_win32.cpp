/*
 * Carries paths from the system code page into the wide Windows calls. ReadSmallFile turns its
 * path into UTF-16, opens it and loads the whole file piece by piece, with Handle closing it on
 * each return. OpenInstallFiles goes one step further, to UTF-8, and leaves the reading to the
 * tree.
 */
#include "InstallFiles_tree.h"

#include <windows.h>

const char kPathSeparator = '\\';

namespace {

constexpr DWORD kReadPiece = 1u << 20;

// The first conversion call measures and the second fills. The length is passed explicitly, so n
// counts no terminating null. Empty text and a failed conversion both give an empty string, which
// the caller cannot tell apart.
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

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &s[0], n, nullptr, nullptr);
    return s;
}

class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle()
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so that is the value
        // tested.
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

}  // namespace

// The tree takes a Windows path in UTF-8; a folder outside the code page
// comes by its short name, which the tree opens as well.
std::unique_ptr<InstallFiles> OpenInstallFiles(const std::string &installDir)
{
    return install::OpenTreeFiles(Utf8(Wide(CP_ACP, installDir)));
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
        // ReadFile counts in a DWORD, so a request is held to one piece: 2,500,000 bytes are read
        // as 1,048,576, 1,048,576 and 402,848.
        DWORD want = bytes.size() - at > kReadPiece ? kReadPiece : static_cast<DWORD>(bytes.size() - at);
        DWORD got = 0;
        // Success with no bytes is end of file; without that test, a file that shrank would keep
        // this loop running forever.
        if (!ReadFile(file.get(), bytes.data() + at, want, &got, nullptr) || got == 0) {
            bytes.clear();
            return kPatchFileUnreadable;
        }
        at += got;
    }
    return kPatchOk;
}
