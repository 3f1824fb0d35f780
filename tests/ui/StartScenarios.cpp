#include "Scenarios.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "Driver.h"
#include "Steps.h"

namespace fs = std::filesystem;

namespace {

const char kNameTaken[] =
    "Vantrell Patch cannot start: no other update of Vantrell is running, but another program is using the name by "
    "which Vantrell Patch makes sure that only one update runs at a time.  Please close your other programs, or "
    "restart Windows, then start VantrellPatch.exe again.";
const char kKeyUnsafe[] =
    "The update could not start: The update cannot keep its records safe on this computer: the key it proves them "
    "with cannot be read or written.  Nothing was changed.  Start VantrellPatch.exe as administrator (right-click "
    "it, then \"Run as administrator\"), then click Update again.";


bool WaitFor(const std::function<bool()> &done, DWORD ms)
{
    for (DWORD waited = 0;; waited += 20) {
        if (done())
            return true;
        if (waited >= ms)
            return false;
        Sleep(20);
    }
}

// The first visible window behind `w` in the z-order.
HWND NextVisibleBehind(HWND w)
{
    for (HWND h = GetWindow(w, GW_HWNDNEXT); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        if (IsWindowVisible(h))
            return h;
    return nullptr;
}

// Another program's window in front of everything, as when the user went
// on working elsewhere; its own thread keeps answering messages.
class CoverWindow {
public:
    CoverWindow()
    {
        m_thread = std::thread([this] {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = DefWindowProcA;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.hbrBackground = CreateSolidBrush(RGB(40, 140, 60));
            wc.lpszClassName = "DriverCover";
            RegisterClassA(&wc);
            HWND w = CreateWindowExA(0, "DriverCover", "Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 60, 780,
                                     640, nullptr, nullptr, wc.hInstance, nullptr);
            SetForegroundWindow(w);
            m_threadId = GetCurrentThreadId();
            m_hwnd = w;
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == WM_APP)
                    DestroyWindow(w);
                else
                    DispatchMessageA(&msg);
                if (!IsWindow(w))
                    break;
            }
        });
        WaitFor([this] { return m_hwnd.load() != nullptr; }, 5000);
        Sleep(300);
    }
    ~CoverWindow()
    {
        PostThreadMessageA(m_threadId, WM_APP, 0, 0);
        m_thread.join();
    }
    HWND hwnd() const { return m_hwnd; }

private:
    std::atomic<HWND> m_hwnd{nullptr};
    std::atomic<DWORD> m_threadId{0};
    std::thread m_thread;
};

// The cursor the system shows for the foreground program's input.
HCURSOR CursorShown()
{
    CURSORINFO ci = {};
    ci.cbSize = sizeof ci;
    return GetCursorInfo(&ci) && (ci.flags & CURSOR_SHOWING) ? ci.hCursor : nullptr;
}

void PointAt(HWND w, int dx = 0, int dy = 0)
{
    RECT r;
    GetWindowRect(w, &r);
    SetCursorPos((r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2 + dy);
}

}  // namespace

// A second updater while the first shows its dialog, a box or its progress
// window behind another program's window: the second's box is in front,
// the first's window right behind it, and that has the foreground once the
// box is answered.
int TwoUpdatersInFront()
{
    enum class Busy { kDialog, kBox, kProgress };
    const struct {
        const char *name;
        Busy busy;
        const char *what;
    } cases[] = {
        {"second_updater_dialog", Busy::kDialog, "update dialog"},
        {"second_updater_box", Busy::kBox, "message box"},
        {"second_updater_progress", Busy::kProgress, "progress window"},
    };
    int failures = 0;
    for (const auto &c : cases) {
        Scenario first(c.name);
        SetRegisteredPath(nullptr);
        first.PrepareRelease(false);
        first.SetEngineScript("* 0 hold:30000\n");
        if (!first.Launch()) {
            failures += first.Result();
            continue;
        }
        HWND expected = first.Dialog();
        if (c.busy == Busy::kBox) {
            first.Click(1002);
            expected = first.WaitBox().hwnd;
        } else if (c.busy == Busy::kProgress) {
            SendMessageA(first.Control(1000), WM_SETTEXT, 0, (LPARAM)first.install.c_str());
            first.Click(1);
            WaitFor([&] { return (expected = first.FindProgress()) != nullptr; }, 10000);
            Sleep(1000);  // until it has taken the activation, which it keeps
        }
        const std::string what = std::string("the first updater's ") + c.what;
        first.Check(expected != nullptr, what + " is open");
        CoverWindow cover;
        first.Check(WaitFor([&] { return GetForegroundWindow() == cover.hwnd() && NextVisibleBehind(cover.hwnd()) == expected; },
                            3000),
                    "another program's window is in front of it");
        Scenario second(std::string(c.name) + "_second", first.release);
        first.Check(second.Start(), "a second updater starts");
        Box b = second.WaitBox(15000);
        first.Check(IsBox(b, kAlreadyRunning), "it says an update is running (saw \"" + b.text + "\")");
        first.Check(WaitFor([&] { return GetForegroundWindow() == b.hwnd; }, 2000), "its box has the foreground");
        first.Check(WaitFor([&] { return NextVisibleBehind(b.hwnd) == expected; }, 2000),
                    what + " is right behind the box, in front of the other program");
        first.Screenshot("box-in-front");
        second.Answer(b, IDOK);
        first.Check(second.WaitForExit(5000), "the second updater ends");
        first.Check(WaitFor([&] { return GetForegroundWindow() == expected; }, 2000), what + " has the foreground then");
        first.Screenshot("first-in-front");
        failures += first.Result();
    }
    return failures == 0 ? 0 : 1;
}

// The updater's name held by a program that is no updater: no update runs,
// and the updater says what is in the way, in front of the user's windows.
int LockHeldByOtherProgram()
{
    Scenario s("lock_held_by_other_program");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    HANDLE name = CreateMutexW(nullptr, FALSE, L"Global\\VantrellPatch.Update");
    s.Check(name != nullptr && GetLastError() != ERROR_ALREADY_EXISTS, "this program, no updater, holds the name");
    CoverWindow cover;
    s.Check(s.Start(), "the updater starts");
    Box b = s.WaitBox(15000);
    s.Check(IsBox(b, kNameTaken), "it says another program holds its name (saw \"" + b.text + "\")");
    s.Check(WaitFor([&] { return GetForegroundWindow() == b.hwnd; }, 2000), "its box has the foreground");
    s.Check(s.WaitWindow("#32770", "Vantrell", 0) == nullptr, "and there is no update dialog");
    s.Screenshot("name-taken");
    s.Answer(b, IDOK);
    s.Check(s.WaitForExit(5000), "it ends");
    CloseHandle(name);
    return s.Result();
}

// Within a second of clicking Update the busy cursor shows over the dialog
// (the cursor of the updater's input, read as the system shows it), and
// stays while the mouse moves: for an update whose start fails slowly, the
// same after the running-product question, and for an update that runs.
int WaitCursorAfterUpdate()
{
    const struct {
        const char *name;
        const char *script;
        bool productRunning;
        const char *outcome;  // and, but for "Vantrell is updated!", where the report is
    } cases[] = {
        {"wait_cursor_slow_failure", "run:begin 54 sleep:3000\n", false, kKeyUnsafe},
        {"wait_cursor_after_question", "run:begin 54 sleep:3000\n", true, kKeyUnsafe},
        {"wait_cursor_update", "k12lev 0 hold:3000\n* 0\n", false, "Vantrell is updated!"},
    };
    char bin[MAX_PATH];
    GetModuleFileNameA(nullptr, bin, MAX_PATH);
    const std::string vessa = (fs::path(bin).parent_path() / "VessaFrame.exe").string();
    int failures = 0;
    for (const auto &c : cases) {
        Scenario s(c.name);
        SetRegisteredPath(nullptr);
        s.PrepareRelease(false);
        s.SetEngineScript(c.script);
        if (!s.Launch()) {
            failures += s.Result();
            continue;
        }
        SendMessageA(s.Control(1000), WM_SETTEXT, 0, (LPARAM)s.install.c_str());
        SetForegroundWindow(s.Dialog());
        PointAt(s.Control(1));
        Sleep(300);
        HCURSOR arrow = CursorShown();
        s.Check(arrow != nullptr, "over the Update button, the updater's own cursor");
        PROCESS_INFORMATION product = {};
        if (c.productRunning) {
            STARTUPINFOA si = {};
            si.cb = sizeof si;
            CreateProcessA(vessa.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &product);
            WaitFor([] { return FindWindowA("VessaFrame", nullptr) != nullptr; }, 5000);
            SetForegroundWindow(s.Dialog());
            s.Click(1);
            Box q = s.WaitBox();
            s.Check(IsBox(q, kRunning), "Vantrell running: the question first (saw \"" + q.text + "\")");
            PostMessageA(FindWindowA("VessaFrame", nullptr), WM_CLOSE, 0, 0);
            WaitForSingleObject(product.hProcess, 5000);
            PointAt(GetDlgItem(q.hwnd, IDOK));
            Sleep(300);
            s.Answer(q, IDOK);
        } else {
            s.Click(1);
        }
        const DWORD start = GetTickCount();
        HCURSOR busy = nullptr;
        bool inTime = WaitFor([&] { return (busy = CursorShown()) != nullptr && busy != arrow; }, 1000);
        s.Check(inTime, "the busy cursor within a second (after " + std::to_string(GetTickCount() - start) + " ms)");
        PointAt(s.Dialog(), -150, -120);
        Sleep(400);
        s.Check(busy != nullptr && CursorShown() == busy, "and still after the mouse moved over the dialog");
        s.Screenshot("busy");
        Box b = s.WaitBox(20000);
        const bool failed = c.outcome == kKeyUnsafe;
        const std::string outcome =
            c.outcome + (failed ? "  The report of this update is in " + s.install + "\\VantrellPatch.log." : "");
        s.Check(IsBox(b, outcome.c_str()), "then \"" + outcome + "\" (saw \"" + b.text + "\")");
        s.Answer(b, IDOK);
        if (failed) {
            PointAt(s.Control(1));
            s.Check(WaitFor([&] { return CursorShown() == arrow; }, 1000),
                    "the updater's own cursor again once the update is over");
        }
        if (product.hProcess) {
            CloseHandle(product.hProcess);
            CloseHandle(product.hThread);
        }
        failures += s.Result();
    }
    return failures == 0 ? 0 : 1;
}

// Two updaters started at once: one opens its dialog, the other says an
// update is already running and ends; the first goes on to update.
int TwoUpdaters()
{
    Scenario first("two_updaters");
    SetRegisteredPath(nullptr);
    first.PrepareRelease(false);
    first.SetEngineScript("* 0\n");
    Scenario second("two_updaters_second", first.release);
    if (!first.Check(first.Start() && second.Start(), "both updaters start"))
        return first.Result();
    // Whichever got there first has the dialog.
    Scenario *with = nullptr, *without = nullptr;
    for (int i = 0; i < 750 && with == nullptr; ++i) {
        if (first.WaitDialog(0))
            with = &first, without = &second;
        else if (second.WaitDialog(0))
            with = &second, without = &first;
        else
            Sleep(20);
    }
    if (!first.Check(with != nullptr, "one of them opens the update dialog"))
        return first.Result();
    Box b = without->WaitBox(15000);
    first.Screenshot("already-running");
    first.Check(IsBox(b, kAlreadyRunning), "the other says an update is running (saw \"" + b.text + "\")");
    first.Check(without->WaitWindow("#32770", "Vantrell", 0) == nullptr, "and opens no dialog");
    without->Answer(b, IDOK);
    first.Check(without->WaitForExit(5000), "and ends");
    first.Check(IsWindow(with->Dialog()), "the first goes on");
    SendMessageA(with->Control(1000), WM_SETTEXT, 0, (LPARAM)first.install.c_str());
    with->Click(1);
    Box done = with->WaitBox(30000);
    first.Screenshot("updated");
    first.Check(IsBox(done, "Vantrell is updated!"), "and updates (saw \"" + done.text + "\")");
    with->Answer(done, IDOK);
    first.Check(with->WaitForExit(5000), "then ends");
    first.Check(Joined(first.RunLog()) == "begin commit", "one run, kept: " + Joined(first.RunLog()));
    return first.Result();
}
