// The update dialog's commands Browse, Readme and More Info.
#include <memory>
#include <string>
#include <string.h>

#include "MbcsText.h"
#include "PathText.h"
#include "UpdateDlg.h"

namespace {

// Browse returned a folder whose name the system code page cannot hold, and
// it has no short name.
const char kUnusableFolderName[] =
    "This folder name cannot be used: it has letters that this Windows cannot pass on to the update, and the "
    "folder has no short name.  Please see the readme for what to do.";

}  // namespace

void CUpdateDlg::OnBrowse()
{
    UpdateData(TRUE);
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr);
    char fileName[MAX_PATH] = "vido32.exe";
    dialog.m_ofn.lpstrFile = fileName;
    dialog.m_ofn.nMaxFile = MAX_PATH;
    dialog.m_ofn.lpstrTitle = "Where is Vantrell?";
    dialog.m_ofn.lpstrFilter = "Program Files (*.exe)\0*.exe\0";

    std::unique_ptr<char[]> initialDir;
    int last = FindLastBackslash(m_strInstallDir);
    if (last >= 0) {
        initialDir.reset(new char[static_cast<size_t>(last) + 1]);
        memcpy(initialDir.get(), m_strInstallDir.GetString(), static_cast<size_t>(last));
        initialDir[static_cast<size_t>(last)] = '\0';
        dialog.m_ofn.lpstrInitialDir = initialDir.get();
    }
    // The patch files are found in the current directory: it must not move.
    dialog.m_ofn.Flags |= OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;

    if (dialog.DoModal() == IDOK) {
        // The engine and the checks take texts of the system code page: a
        // folder name outside it goes by its short name, or not at all.
        std::string chosen;
        if (SystemTextForPath(dialog.GetWidePathName(), chosen, SystemShortName)) {
            m_strInstallDir = chosen.c_str();
            int cut = FindLastBackslash(m_strInstallDir);
            if (cut > 0)
                m_strInstallDir = m_strInstallDir.Left(cut + 1);
            UpdateData(FALSE);
        } else {
            AfxMessageBox(kUnusableFolderName, MB_OK);
        }
    }
    dialog.m_ofn.lpstrInitialDir = nullptr;
}

void CUpdateDlg::OnReadme()
{
    // The readme beside the updater, shown by the system's own editor, named
    // by full path: nothing planted beside the updater or in the current
    // directory is run, and blanks in either path are quoted.
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(AfxGetInstanceHandle(), self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    int last = FindLastBackslash(self);
    std::string readme = std::string(self, static_cast<size_t>(last + 1)) + "readme.txt";

    char system[MAX_PATH];
    UINT s = GetSystemDirectoryA(system, MAX_PATH);
    if (s == 0 || s >= MAX_PATH)
        return;
    std::string editor = std::string(system) + "\\notepad.exe";
    std::string command = "\"" + editor + "\" \"" + readme + "\"";

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(editor.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void CUpdateDlg::OnMoreInfo()
{
    AfxMessageBox("Select the backup option to make a backup copy of your current Vantrell version before "
                  "updating.  The backup files will be in the subdirectory \"backup\" of your Vantrell directory.  "
                  "You can then return to your original unupdated version by copying the files in the backup "
                  "directory to your Vantrell directory.  The backup can take up as much as 9MB of hard drive space.",
                  MB_OK, 0);
}
