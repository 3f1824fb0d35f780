// The UI driver's toolkit: starts the updater as a person would, finds its
// windows, reads and sets controls, clicks, answers message boxes and takes
// screenshots. Everything goes through real windows of another process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "FromLinux.h"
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
    // Quiet: only failed checks are printed, and no count at the end.
    bool quiet = false;

    // The release folder: the updater, an engine, readme.txt, a patch file
    // for each step (the scripted engine reads none) and manifests for which
    // the small installation, its program file alone, is Release 8.
    void PrepareRelease(bool realEngine);
    // Seals the release folder as the release build does (release.sig, with
    // this build's key). Launch and Start seal it first unless the scenario
    // has: one that changes the folder after its seal calls this before.
    // A seal of another release, or signed by a key of its own, is what an
    // attacker could make.
    enum class SealKey { kBuild, kOther };
    void Seal(const std::string &releaseName = "VantrellPatch-R8", SealKey key = SealKey::kBuild);
    bool sealed = false;
    // The release folder with the real engine, the demo's patch files and
    // manifests; the installation is the demo's `edition` at `release`.
    bool PrepareDemo(const std::string &edition, int release);
    std::string root, release, install;
    std::string demo;  // the generated demo, from VANTRELL_DEMO_DIR

    // The installation's VantrellPatch.log.
    std::string UpdateLog() const;
    // Checks that the log holds `text`, with what it holds when it does not.
    void CheckLog(const std::string &text, const std::string &what);

    void SetEngineScript(const std::string &script);
    std::vector<std::string> EngineLog() const;  // one line per step, each a call of ordinal 1
    std::vector<std::string> RunLog() const;     // the run's actions, in order: "begin", "commit", "undo"

    // Starts the updater with `cwd` as its current directory (the release
    // folder when empty), and waits for its dialog.
    bool Launch(const std::string &cwd = std::string());
    // Only starts it, from the release folder.
    bool Start();
    // Waits for the update dialog of the started updater, at most `ms`.
    bool WaitDialog(DWORD ms);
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

// Another program holding a file open without sharing, as long as it lives.
class HeldFile {
public:
    explicit HeldFile(const std::string &path);
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool Held() const { return m_held; }
    void Release();

private:
    PROCESS_INFORMATION m_pi = {};
    bool m_held = false;
};

// Every thread of a process held still, as long as this lives.
class SuspendedProcess {
public:
    explicit SuspendedProcess(DWORD processId);
    ~SuspendedProcess();
    SuspendedProcess(const SuspendedProcess &) = delete;
    SuspendedProcess &operator=(const SuspendedProcess &) = delete;
    bool Suspended() const { return !m_threads.empty(); }

private:
    std::vector<HANDLE> m_threads;
};

void SetRegisteredPath(const char *value);  // null deletes the entry
void SetRegisteredPathW(const std::wstring &value);
void WriteFile(const std::string &path, const std::string &content);
std::string ReadFileText(const std::string &path);
bool FileExists(const std::string &path);
// The files of `actual` that differ from `expected` or are not in it ("" when
// none); backup\ (and backup (2)\, ...) and the update's log are not compared.
std::string TreeDifference(const std::string &expected, const std::string &actual);
// True for a path in backup\, backup (2)\, backup (3)\ ...
bool InBackupFolder(const std::string &relative);
// The manifest of `files` (path with '/', content) as Release 8 of `name`.
void WriteManifest(const std::string &path, const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &files);
