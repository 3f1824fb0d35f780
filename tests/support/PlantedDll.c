/* What an attacker plants in the release folder or the current directory
 * under the name of a DLL the updater or the engine uses: the moment it is
 * loaded it ends the process with PLANTED_DLL_EXIT, before the loader could
 * fail on an export it lacks. It imports from ntdll alone, which no process
 * loads from a folder, so it can stand in for any other DLL. */
#include <windows.h>

#include "PlantedDlls.h"

LONG NTAPI NtTerminateProcess(HANDLE process, LONG status);

BOOL WINAPI PlantedEntry(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)self;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        NtTerminateProcess((HANDLE)-1, (LONG)PLANTED_DLL_EXIT);
    return TRUE;
}
