#include "PatchApp.h"

#include "DllSearch.h"
#include "EngineBinding.h"
#include "OtherUpdater.h"
#include "OwnFolder.h"
#include "PatchCallback.h"
#include "ReleaseFiles.h"
#include "ReleaseUpdateDlg.h"
#include "RunPatch.h"
#include "UpdaterLock.h"

CPatchApp theApp;

namespace {

// Long enough for an updater that took the lock to open its first window.
const DWORD kOtherUpdaterStartMs = 5000;

// Started by the user a moment ago, this updater may still take the
// foreground: its box goes in front of everything, the other updater's
// window right behind it, and that window has the foreground once the box
// is answered.
void TellLockHeld(const OtherUpdater &other)
{
    const unsigned int inFront = MB_OK | MB_SETFOREGROUND | MB_TOPMOST;
    if (!other.running) {
        AfxMessageBox("Vantrell Patch cannot start: no other update of Vantrell is running, but another program "
                      "is using the name by which Vantrell Patch makes sure that only one update runs at a time.  "
                      "Please close your other programs, or restart Windows, then start VantrellPatch.exe again.",
                      inFront);
        return;
    }
    RaiseOtherUpdater(other);
    AfxMessageBox("Vantrell Patch is already running: only one update can run at a time.  Please finish the "
                  "update in the window that is already open.",
                  inFront);
    if (other.popup != nullptr)
        SetForegroundWindow(other.popup);
}

}  // namespace

BOOL CPatchApp::InitInstance()
{
    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    g_pfnPatchCallback = PatchCallback;
    m_pUpdateDlg = new CReleaseUpdateDlg;
    m_pUpdateDlg->DoModal();
    // No message loop: the program's life is the one modal run.
    return FALSE;
}

int CPatchApp::ExitInstance()
{
    delete m_pUpdateDlg;
    m_pUpdateDlg = nullptr;
    return CWinApp::ExitInstance();
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    // Before anything else: no library is ever looked for in the update's
    // folder, the current directory or on the PATH, and the engine is bound
    // by full path.
    if (!RestrictLibrarySearch()) {
        MessageBoxA(nullptr,
                    "Vantrell Patch needs a Windows update that this computer does not have yet (KB2533623).  "
                    "Please install the updates Windows Update offers, then start VantrellPatch.exe again.",
                    "Vantrell Patch", MB_OK | MB_ICONSTOP);
        return 1;
    }
    // One updater at a time: a second would find the installation's run
    // taken, or worse, an engine without runs would let both change it.
    HANDLE lock = nullptr;
    UpdaterLockResult locked = TakeUpdaterLock(kUpdaterLockGlobal, kUpdaterLockLocal, lock);
    if (locked == kUpdaterLockHeld) {
        OtherUpdater other = FindOtherUpdater(kOtherUpdaterStartMs);
        // No updater at all: the one that held it may have just ended.
        if (!other.running)
            locked = TakeUpdaterLock(kUpdaterLockGlobal, kUpdaterLockLocal, lock);
        if (locked == kUpdaterLockHeld) {
            TellLockHeld(other);
            return 1;
        }
    }
    // The patch files and the manifests lie beside the updater; a shortcut or
    // a command prompt may start it from anywhere.
    if (!MakeOwnFolderCurrent()) {
        MessageBoxA(nullptr,
                    "The update cannot use its own folder.  Please unpack the whole update into one folder and "
                    "start VantrellPatch.exe from there.",
                    "Vantrell Patch", MB_OK | MB_ICONSTOP);
        return 1;
    }
    // The seal first: nothing of the folder is used that it does not vouch
    // for. A damaged folder is told of when the user clicks Update, in the
    // installation's log too; the engine is then never loaded.
    g_releaseDamage = HoldReleaseFolder(OwnFolder());
    if (!g_releaseDamage.Found() && BindSealedEngine(g_releaseDamage) != kEngineBound && !g_releaseDamage.Found()) {
        MessageBoxA(nullptr,
                    "The patch engine PATCHW32.dll is missing or damaged.  Please unpack the whole update into one "
                    "folder and start VantrellPatch.exe from there.",
                    "Vantrell Patch", MB_OK | MB_ICONSTOP);
        return 1;
    }
    return AfxWinMain(hInstance);
}
