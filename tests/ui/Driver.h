// The UI driver's toolkit: starts the updater as a person would, finds its
// windows, reads and sets controls, clicks, answers message boxes and takes
// screenshots. Everything goes through real windows of another process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "WindowText.h"

struct Box {
    HWND hwnd = nullptr;
    std::string caption, text;
};

class Scenario {
public:
    explicit Scenario(const std::string &name);
    // For a release folder that is already laid out: nothing is prepared.
    Scenario(const std::string &name, const std::string &releaseDir);
    ~Scenario();

    // Failures are collected; the scenario goes on where it can.
    bool Check(bool ok, const std::string &what);
    int Result() const;

    // The release folder: the updater, an engine, readme.txt; and a small
    // installation with its program file.
    void PrepareRelease(bool realEngine);
    std::string root, release, install;

    void SetEngineScript(const std::string &script);
    std::vector<std::string> EngineLog() const;  // one line per engine call

    bool Launch();
    bool WaitForExit(DWORD ms);
    HWND Dialog() const { return m_dialog; }
    HWND Control(int id) const { return GetDlgItem(m_dialog, id); }
    void Click(int id);

    HWND WaitWindow(const char *cls, const char *title, DWORD ms);
    HWND FindProgress() const;
    // The next message box of the updater, within `ms`.
    Box WaitBox(DWORD ms = 10000);
    void Answer(const Box &box, int button);
    void Screenshot(const std::string &stage);

    PROCESS_INFORMATION pi = {};

private:
    std::string m_name;
    std::vector<std::string> m_failures;
    HWND m_dialog = nullptr;
    std::vector<HWND> m_seenBoxes;
    int m_shot = 0;
};

void SetRegisteredPath(const char *value);  // null deletes the entry
void WriteFile(const std::string &path, const std::string &content);
std::string ReadFileText(const std::string &path);
bool FileExists(const std::string &path);
