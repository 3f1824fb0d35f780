#include <windows.h>

#include "AfxMessageBox.h"
#include "EngineBinding.h"
#include "PatchCallback.h"
#include "RunPatch.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    RestrictLibrarySearch();
    if (BindPatchEngine() != kEngineBound) {
        AfxMessageBox("The patch engine PATCHW32.dll was not found beside this program, or it is damaged.  "
                      "Please unpack the whole update into one folder and start it again.",
                      MB_OK | MB_ICONSTOP);
        return 1;
    }
    g_pfnPatchCallback = PatchCallback;
    return 0;
}
