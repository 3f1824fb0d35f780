#include "PatchChain.h"

#include <string>

#include "AfxMessageBox.h"
#include "EngineOptions.h"
#include "MbcsText.h"
#include "RunPatch.h"
#include "resource.h"

int ApplyPatchChain(const char *installDir, int bBackup)
{
    std::string engineDir(installDir);
    EngineOptions.bBackup = 0;
    int cut = FindLastBackslash(engineDir.c_str());
    if (cut >= 0)
        engineDir.resize(static_cast<size_t>(cut));
    const char *dir = engineDir.c_str();

    // Releases 1 to 6: the base and the Pro edition part ways where one of a
    // pair fails; the steps that do not apply to this installation fail.
    RunPatch(dir, "k12lev");
    RunPatch(dir, "k12all");
    if (!RunPatch(dir, "k12bas"))
        RunPatch(dir, "k12adv");
    if (!RunPatch(dir, "k23bas"))
        RunPatch(dir, "k23adv");
    RunPatch(dir, "k34all");
    RunPatch(dir, "k4x_k4");
    RunPatch(dir, "k45all");
    RunPatch(dir, "k5fix");
    RunPatch(dir, "k56all");
    RunPatch(dir, "k56adv");
    RunPatch(dir, "k56bas");

    // From 6 on, the steps change what the user may want to restore.
    EngineOptions.bBackup = bBackup ? 1 : 0;
    if (RunPatch(dir, "k67all")) {
        RunPatch(dir, "k67adv");
        RunPatch(dir, "k67bas");
    }
    if (RunPatch(dir, "k78b") || RunPatch(dir, "k78a")) {
        RunPatch(dir, "levtab");
        return 1;
    }
    AfxMessageBox(IDS_PATCH_FAILED, 0 /* MB_OK */);
    return 0;
}
