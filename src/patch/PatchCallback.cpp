/*
 * Passes engine reports to the progress window, if one is open, and pumps messages before and
 * after, so a cancel can arrive during a step.
 */
#include "PatchCallback.h"

#include <string.h>

#include "ProgressDisplay.h"
#include "RunPatch.h"

CProgressDisplay *g_pProgressDlg = nullptr;

namespace {
char s_szGoOn[] = "";
}

char *PATCH_STDCALL PatchCallback(int id, void *data)
{
    PumpMessages();
    // A cancel may have deleted the display during the pump: read the pointer
    // afresh at each use.
    switch (id) {
    case kPatchMsgProgress:
        if (g_pProgressDlg != nullptr) {
            unsigned short value;
            memcpy(&value, data, sizeof value);
            // Whole-number division: 16350 gives 50 and 32767 gives 100.
            g_pProgressDlg->SetPercent(value / 327);
        }
        break;
    case kPatchMsgItem:
        if (g_pProgressDlg != nullptr)
            g_pProgressDlg->SetItemText(static_cast<const char *>(data));
        break;
    case kPatchMsgClear:
        if (g_pProgressDlg != nullptr) {
            g_pProgressDlg->SetPercent(-1);
            g_pProgressDlg->SetItemText("");
        }
        break;
    default:
        break;
    }
    PumpMessages();
    // Read after the second pump, so a cancel handled there already counts in this answer.
    return g_bAbortPatch ? nullptr : s_szGoOn;
}
