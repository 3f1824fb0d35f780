#include <windows.h>

#include <atomic>
#include <map>
#include <thread>

#include "MessageBoxRecorder.h"
#include "WindowText.h"

// A box answered: when, and with which button. A press can be lost (a click
// whose button lost the mouse to another window on the shared display), so
// a box still there a while after its answer is answered again.
struct Answered {
    DWORD at;
    int button;
};

struct MessageBoxRecorder::Impl {
    std::atomic<bool> stop{false};
    std::thread watcher;
    std::map<HWND, Answered> answered;
};

namespace {

struct Search {
    DWORD pid;
    const std::map<HWND, Answered> *skip;
    HWND found;
};

// TRUE goes on to the next window; FALSE ends the enumeration with the match left in
// Search::found.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lParam)
{
    auto *s = reinterpret_cast<Search *>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || s->skip->count(hwnd) || ClassNameOf(hwnd) != "#32770")
        return TRUE;
    // A message box has its text in a static control with the id 0xFFFF, and
    // no edit field (the update dialog has unnamed statics too).
    if (GetDlgItem(hwnd, 0xFFFF) == nullptr || FindWindowExA(hwnd, nullptr, "Edit", nullptr) != nullptr)
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

void AnswerBox(HWND box, int answer)
{
    if (answer == kAnswerEscape) {
        // The key goes to the control with the focus, as a keystroke would.
        HWND focus = GetDlgItem(box, IDOK) ? GetDlgItem(box, IDOK) : box;
        PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 1);
        // The top two bits of lParam mark a key that was down and is now released.
        PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    } else if (answer == kAnswerCloseBox) {
        PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        PressButton(box, answer);
    }
}

}  // namespace

MessageBoxRecorder::MessageBoxRecorder(std::vector<int> answers, std::function<void(size_t)> beforeAnswer)
    : m_impl(new Impl), m_answers(std::move(answers)), m_beforeAnswer(std::move(beforeAnswer))
{
    m_impl->watcher = std::thread([this] {
        while (!m_impl->stop) {
            for (auto it = m_impl->answered.begin(); it != m_impl->answered.end();) {
                if (!IsWindow(it->first)) {
                    it = m_impl->answered.erase(it);
                    continue;
                }
                if (IsWindowVisible(it->first) && GetTickCount() - it->second.at > 2000) {
                    it->second.at = GetTickCount();
                    AnswerBox(it->first, it->second.button);
                }
                ++it;
            }
            Search s{GetCurrentProcessId(), &m_impl->answered, nullptr};
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&s));
            if (s.found == nullptr) {
                Sleep(20);
                continue;
            }
            int button = Record({TextOf(s.found), TextOf(GetDlgItem(s.found, 0xFFFF))});
            m_impl->answered[s.found] = {GetTickCount(), button};
            AnswerBox(s.found, button);
        }
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    m_impl->stop = true;
    m_impl->watcher.join();
    delete m_impl;
}
