#include <windows.h>

#include <cstdio>

#include "LogPlatform.h"
#include "PathText.h"

namespace {

std::wstring Wide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// The name the system has for what `h` is.
bool FinalPath(HANDLE h, std::wstring &path)
{
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0)
        return false;
    path.assign(n, L'\0');
    DWORD got = GetFinalPathNameByHandleW(h, &path[0], n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got >= n)
        return false;
    path.resize(got);
    return true;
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
    // What closing it said: a write the system could not finish may be
    // told only then.
    bool Close()
    {
        const bool closed = CloseHandle(m_h) != 0;
        m_h = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE m_h;
};

}  // namespace

bool AppendToFile(const std::string &path, const std::string &bytes)
{
    std::wstring name = Wide(path);
    size_t slash = name.find_last_of(L"\\/");
    if (name.empty() || slash == std::wstring::npos || slash + 1 == name.size())
        return false;
    // The folder, held so that it cannot be moved away meanwhile, and the
    // name the system has for it.
    std::wstring folderName = name.substr(0, slash + 1), leaf = name.substr(slash + 1);
    Handle folder(CreateFileW(folderName.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring folderPath;
    if (folder.get() == INVALID_HANDLE_VALUE || !FinalPath(folder.get(), folderPath))
        return false;
    // Others may read the log meanwhile; appends go to its end whoever wrote
    // last. A name that is a link is opened as the link itself, and refused
    // below, never followed.
    const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE opened = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        opened = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Handle file(opened);
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool plain = GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                 info.nNumberOfLinks == 1;
    // Under Wine a Unix link is opened as what it points to, with nothing
    // to tell it by but that file's own name.
    std::wstring actual, expected = folderPath;
    if (expected.empty() || expected.back() != L'\\')
        expected += L'\\';
    expected += leaf;
    plain = plain && FinalPath(file.get(), actual) &&
            CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                                 static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
    DWORD written = 0;
    const bool ok = plain && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return file.Close() && ok;
}

std::string TemporaryFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        return std::string();
    // The engine's and the log's texts are of the system code page: a user
    // name outside it is named by its short name.
    std::string text;
    if (!SystemTextForPath(std::wstring(buffer, n), text, SystemShortName))
        return std::string();
    if (text.empty() || text.back() != '\\')
        text += '\\';
    return text;
}

std::string LocalTimestamp()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

std::string WriteRefusal(const std::string &path)
{
    const bool folder = !path.empty() && (path.back() == '\\' || path.back() == '/');
    HANDLE h;
    if (folder) {
        // A name of our own that nothing else uses; CREATE_NEW never opens
        // what is there already.
        char name[64];
        snprintf(name, sizeof name, ".vtprobe-%lu-%lu.tmp", GetCurrentProcessId(), GetTickCount());
        h = CreateFileA((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    } else {
        h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return std::string();
    }
    DWORD error = GetLastError();
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string words(text, n < sizeof text ? n : 0);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    if (words.empty())
        words = "Windows error";
    return words + " (error " + std::to_string(error) + ")";
}

std::string FreeBackupFolder(const std::string &installDir)
{
    for (int n = 1; n < 100; ++n) {
        std::string name = n == 1 ? std::string("backup") : "backup (" + std::to_string(n) + ")";
        if (GetFileAttributesA((installDir + name).c_str()) == INVALID_FILE_ATTRIBUTES &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
            return name;
    }
    return std::string();
}
