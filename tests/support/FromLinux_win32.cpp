/*
 * Starts the Linux shell through Wine and polls for a marker file, which appears only if the cd
 * and the command both succeed.
 */
#include "FromLinux.h"

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

bool FromLinux(const std::string &dir, const std::string &command)
{
    typedef char *(CDECL * UnixNameFn)(const wchar_t *);
    // Only Wine's kernel32 has this export; on Windows the pointer is null and the function
    // returns false.
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char *unixDir = unixName ? unixName(fs::u8path(dir).make_preferred().c_str()) : nullptr;
    if (unixDir == nullptr)
        return false;
    // Wide throughout: a name outside the code page reaches the shell whole.
    std::wstring line = L"Z:\\bin\\sh -c \"cd '" + fs::u8path(unixDir).wstring() + L"' && " +
                        fs::u8path(command).wstring() + L" && touch .linux-done\"";
    // Wine allocates the name on the process heap; `line` already holds its own copy.
    HeapFree(GetProcessHeap(), 0, unixDir);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const fs::path done = fs::u8path(dir) / ".linux-done";
    // 3000 waits of 10 ms, about 30 seconds; a failed command uses them all.
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        if (fs::exists(done, ec))
            return fs::remove(done, ec);
        Sleep(10);
    }
    return false;
}
