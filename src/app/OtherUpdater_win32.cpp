/*
 * Finds another running process of the updater's image and its window, and lifts that window
 * without activating it. FindOtherUpdater takes a process snapshot, sorts it by start time and
 * enumerates the top-level windows for one process after the other, repeating until a window turns
 * up, no such process is left or the wait is over. RaiseOtherUpdater works on the handles so
 * found; nothing is kept between calls.
 */
#include "OtherUpdater.h"

#include <tlhelp32.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

namespace {

const wchar_t kImage[] = L"VantrellPatch.exe";

struct Process {
    DWORD id;
    ULONGLONG started;
};

ULONGLONG StartOf(DWORD id)
{
    // All ones marks a process that cannot be opened or queried: it stays in the list, but sorts
    // behind those with a known start.
    ULONGLONG started = ~0ull;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (h == nullptr)
        return started;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user))
        started = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(h);
    return started;
}

// The other processes of the updater's image, the earliest first.
std::vector<Process> OtherUpdaterProcesses()
{
    std::vector<Process> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the caller has set dwSize.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != self && _wcsicmp(entry.szExeFile, kImage) == 0)
            found.push_back({entry.th32ProcessID, StartOf(entry.th32ProcessID)});
    }
    CloseHandle(snapshot);
    std::stable_sort(found.begin(), found.end(),
                     [](const Process &a, const Process &b) { return a.started < b.started; });
    return found;
}

struct WindowSearch {
    DWORD process;
    HWND found;
};

// A visible window that no other window owns: the update dialog, or a box
// the updater shows before it.
BOOL CALLBACK FindTopWindow(HWND hwnd, LPARAM lp)
{
    auto *search = reinterpret_cast<WindowSearch *>(lp);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process != search->process || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr)
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

}  // namespace

OtherUpdater FindOtherUpdater(DWORD waitMs)
{
    OtherUpdater other;
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        std::vector<Process> processes = OtherUpdaterProcesses();
        other.running = !processes.empty();
        for (const Process &p : processes) {
            WindowSearch search = {p.id, nullptr};
            EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr) {
                other.window = search.found;
                // A window without popups gives itself back here; a hidden popup is passed over
                // for the window.
                HWND popup = GetLastActivePopup(search.found);
                other.popup = popup != nullptr && IsWindowVisible(popup) ? popup : search.found;
                return other;
            }
        }
        // Checked after a full pass, so a wait of 0 still looks once. A process without a window
        // by the deadline is returned as running, with null handles.
        if (!other.running || GetTickCount64() >= deadline)
            return other;
        Sleep(50);
    }
}

void RaiseOtherUpdater(const OtherUpdater &other)
{
    if (other.window == nullptr)
        return;
    // SWP_ASYNCWINDOWPOS, like ShowWindowAsync below, only posts the request, so a busy updater
    // does not block this one.
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
    if (IsIconic(other.window))
        ShowWindowAsync(other.window, SW_RESTORE);
    // The owner brings its popups along.
    SetWindowPos(other.window, HWND_TOP, 0, 0, 0, 0, flags);
}
