// One update of the installation as one run of the engine (its export
// ordinals 3 and 4): the chain's steps are kept together or all put back.
#pragma once

#include <string>
#include <vector>

// The directory text of the engine's command lines and of its run:
// `installDir` cut at its last backslash.
std::string EngineDirectoryOf(const char *installDir);

// What one call of the run did, with the lines of ordinal 4 sorted by kind.
// Paths are relative to the installation, with backslashes.
struct RunReport {
    bool called = false;  // false: the engine has no run, or no run is open
    int result = 0;
    std::string backupFolder;  // where the run's backup copies went; empty: none said
    std::vector<std::string> restored;    // put back as it was before the run
    std::vector<std::string> removed;     // added by the run, removed again
    std::vector<std::string> kept;        // added by the run, changed since: left
    std::vector<std::string> unfinished;  // could not be put back now
    std::vector<std::string> other;       // lines of a kind this updater does not know
    std::string failedFile;  // when the call failed: the file the engine names (ordinal 2), if any
};

RunReport ParseRunReport(const std::string &text);

// The run of the update of one installation. Without an engine run every
// call answers a report that was not called.
class CPatchRun {
public:
    // True when the bound engine keeps an update whole.
    static bool Available();

    // Takes the installation's directory (`installDir` ends with its
    // backslash) for this update; an earlier run that was cut short is put
    // back first, and the report says what that took.
    RunReport Begin(const char *installDir);
    // The steps stay.
    RunReport Commit();
    // Every file the steps changed is put back as it was before Begin.
    RunReport Undo();

    // Begun and neither committed nor undone.
    bool IsOpen() const { return m_open; }

private:
    RunReport Call(int action);

    std::string m_dir;
    bool m_open = false;
};
