/*
 * Turns a result code into a fixed English phrase through one switch, with a fallback for numbers
 * that have no case. The phrases are string literals, so the pointer stays valid for the life of
 * the process and the caller frees nothing. They have no capital or full stop, so they fit inside
 * a longer message, as when BuildPatchFromDirectories puts one after its own words and adds the
 * number.
 */
#include "patch_result.h"

const char *PatchResultText(int result)
{
    switch (result) {
    case kPatchOk: return "success";
    case kPatchBadCommandLine: return "malformed engine command line";
    case kPatchUnknownSwitch: return "unknown engine switch";
    case kPatchBadDirectory: return "target directory does not exist";
    case kPatchFileUnreadable: return "patch file cannot be read";
    case kPatchNotAPatch: return "not a patch file";
    case kPatchBadVersion: return "unsupported patch format version";
    case kPatchTruncated: return "patch file is truncated";
    case kPatchCorrupt: return "patch file is corrupt";
    case kPatchTooLarge: return "patch file exceeds the format's limits";
    case kPatchUnsafePath: return "patch names an unsafe path";
    case kPatchDuplicatePath: return "patch names a file twice";
    case kPatchBadDelta: return "patch holds an invalid delta";
    case kPatchDoesNotApply: return "patch does not apply to these files";
    case kPatchLinkInPath: return "a path in the directory passes through a link";
    case kPatchVerifyFailed: return "a patched file failed verification";
    case kPatchCancelled: return "cancelled";
    // ResultFromWin32Error falls back to this for a Windows error it does not list, so the phrase
    // has to stay general.
    case kPatchIoError: return "read or write error";
    case kPatchDiskFull: return "disk full";
    // Sharing and lock violations end here; a refusal by the system itself is kPatchAccessDenied,
    // which has its own phrase.
    case kPatchFileInUse: return "a file is in use by another program";
    case kPatchRecoveryFailed: return "an interrupted update could not be rolled back";
    // ResultOf gives this for std::bad_alloc, and kPatchInternalError for whatever else a task
    // throws.
    case kPatchOutOfMemory: return "out of memory";
    case kPatchInternalError: return "internal error";
    case kPatchBadJournal: return "a journal in the directory is damaged or not the engine's own; nothing was changed";
    case kPatchLeftoverInTheWay: return "a file or folder at one of the engine's own names is in the way";
    case kPatchAccessDenied: return "access to a file was denied";
    case kPatchCleanupPending: return "the update was made, but its clean-up could not finish";
    case kPatchDirectoryBusy: return "another update of this directory is running; nothing was changed";
    case kPatchNoRun: return "no update of this directory is open in this process";
    case kPatchUndoPending: return "the update could not all be put back yet; the next call finishes it";
    case kPatchKeyUnsafe: return "the engine's key that proves its journals cannot be read or kept safe; nothing was changed";
    case kPatchSealDamaged: return "the release seal is damaged";
    case kPatchSealForeign: return "the release seal is not signed by the release's key";
    case kPatchSealOtherRelease: return "the release seal is of another release";
    case kPatchNotAsSealed: return "the file is not as the release seal lists it";
    case kPatchJournalNotCurrent:
        // The two literals join into one string; the space that ends the first keeps the words
        // apart.
        return "a journal left from an earlier update or another folder, not the one this update is to finish; "
               "nothing was changed";
    case kPatchRestoreMismatch: return "a file to be put back is not the copy the update kept of it, so it was not put back";
    case kPatchJournalKeyLost:
        return "a journal written under a key that this computer no longer has; nothing was changed and the files "
               "it kept are left as they are";
    case kPatchChangedAfterCheck: return "the patch file changed after it was checked";
    }
    // Reached by a value without a case above, so the caller gets text and not null.
    return "unknown result";
}
