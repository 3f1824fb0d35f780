/*
 * Passes message box calls straight to the active recorder on the calling thread and returns its
 * answer. The constructor makes a recorder active and the destructor clears it, so recorders must
 * not overlap.
 */
#include <map>

#include "AfxMessageBox.h"
#include "MessageBoxRecorder.h"

// The native build has no windows: the message box is a function that hands
// its text to the recorder of the running test.
namespace {

// While this is null, a box is answered 1 (IDOK) and recorded nowhere.
MessageBoxRecorder *s_active = nullptr;

const std::map<unsigned, std::string> &StringTable()
{
    static const std::map<unsigned, std::string> table = {
        {0xE001, "Error:  Could not apply patch"},
        {0xE002, "Error:  Not enough disk space for backup.  Please unselect the option or free some disk space."},
        {0xE003, "Error:  Vantrell does not appear to be installed in this directory.  Please select another."},
        {0xE004, "Error:  Vantrell is currently running.  Please close Vantrell before continuing with the patch."},
    };
    return table;
}

}  // namespace

struct MessageBoxRecorder::Impl {};

MessageBoxRecorder::MessageBoxRecorder(std::vector<int> answers, std::function<void(size_t)> beforeAnswer)
    : m_impl(nullptr), m_answers(std::move(answers)), m_beforeAnswer(std::move(beforeAnswer))
{
    s_active = this;
}

MessageBoxRecorder::~MessageBoxRecorder() { s_active = nullptr; }

int AfxMessageBox(const char *pszText, unsigned int, unsigned int)
{
    if (s_active == nullptr)
        return 1;
    int answer = s_active->Record({"Vantrell Patch", pszText});
    // Escape and the close box are both negative answers, and both come back as cancel.
    return answer < 0 ? 2 /* IDCANCEL */ : answer;
}

int AfxMessageBox(unsigned int nIDPrompt, unsigned int nType, unsigned int nIDHelp)
{
    auto it = StringTable().find(nIDPrompt);
    // An id outside the table still reaches the recorder, with empty text.
    return AfxMessageBox(it == StringTable().end() ? "" : it->second.c_str(), nType, nIDHelp);
}
