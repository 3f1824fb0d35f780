// Paths the engine's Windows tests share: this test program's own folder, and
// a path as Windows spells it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

inline std::string ProgramDir()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return std::filesystem::path(exe).parent_path().u8string();
}

inline std::string WindowsPath(const std::string &path)
{
    return std::filesystem::u8path(path).make_preferred().u8string();
}
