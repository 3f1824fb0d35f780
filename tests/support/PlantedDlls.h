/* DLLs planted where anyone may write (the release folder, the current
 * directory) under the names of the DLLs the updater and the engine use, for
 * the tests that check that none of them is ever loaded. */
#pragma once

/* The exit code of a process that loaded a planted DLL. */
#define PLANTED_DLL_EXIT 0x504C4E54u

#ifdef __cplusplus
#include <string>
#include <vector>

// The DLLs that the PE file at `path` imports (its import table, not its
// delay imports), in lower case; empty when it is not a PE file.
std::vector<std::string> ImportedDlls(const std::string &path);

// True for a DLL that every Windows from 7 on maps from its known DLLs, with
// the DLLs it imports, or (ntdll) into every process before the program: it
// is never looked for in a folder, whatever the program does.
bool IsKnownDll(const std::string &name);

// A DLL loaded by name at run time by the programs or a library linked into
// them, and by whom.
struct LaterLoadedDll {
    const char *name;
    const char *by;
};
extern const std::vector<LaterLoadedDll> kLaterLoadedDlls;

// Puts the planted DLL (planted\planted.dll beside `binDir`'s programs) into
// `folder` as `name`.
bool PlantDll(const std::string &binDir, const std::string &folder, const std::string &name);

// While it lives, Wine prefers a DLL named `name` that `program` (a file
// name, "VantrellPatch.exe") finds on its search path to its own copy, as
// Windows does for any DLL that is not a known one: WINEDLLOVERRIDES
// "name=n,b" for that program alone. Set in the registry, as a program that
// Wine runs does not pass that variable on to the programs it starts.
class PreferFoundDll {
public:
    PreferFoundDll(const std::string &program, const std::string &name);
    ~PreferFoundDll();
    PreferFoundDll(const PreferFoundDll &) = delete;
    PreferFoundDll &operator=(const PreferFoundDll &) = delete;
    bool Set() const { return m_set; }

private:
    bool m_set = false;
    void *m_key = nullptr;
    std::string m_stem;
};
#endif
