#include <windows.h>

#include <string>

#include "AfxMessageBox.h"
#include "AfxWin.h"
#include "AppTitle.h"

namespace {

std::string LoadResourceString(UINT id)
{
    char buffer[1024];
    int n = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string AfxResourceString(unsigned int id) { return LoadResourceString(id); }

const char *AfxGetAppName()
{
    static const std::string title = LoadResourceString(0xE000);
    return title.c_str();
}

int AfxMessageBox(const char *pszText, unsigned int nType, unsigned int)
{
    // A box that names no icon gets the exclamation mark; it is owned by the
    // active window so that it stays in front of the program's windows.
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONEXCLAMATION;
    int answer = MessageBoxA(GetActiveWindow(), pszText, AfxGetAppName(), nType);
    // What follows the box may keep the program busy without a message
    // that would set the cursor again.
    if (CWinApp *app = AfxGetApp())
        app->RestoreWaitCursor();
    return answer;
}

int AfxMessageBox(unsigned int nIDPrompt, unsigned int nType, unsigned int nIDHelp)
{
    return AfxMessageBox(LoadResourceString(nIDPrompt).c_str(), nType, nIDHelp);
}
