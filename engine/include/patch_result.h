// Result codes of the patch engine. Stable: a code is never renumbered or
// reused. 0 is the only success. Documented in docs/patch-format.md.
#pragma once

enum PatchResult {
    kPatchOk = 0,

    // The command line.
    kPatchBadCommandLine = 10,    // not "file" "dir" followed by switches
    kPatchUnknownSwitch = 11,     // a switch the engine does not know
    kPatchBadDirectory = 12,      // the target directory does not exist

    // The patch file.
    kPatchFileUnreadable = 20,    // missing or cannot be opened
    kPatchNotAPatch = 21,         // wrong magic
    kPatchBadVersion = 22,        // a format version this engine does not read
    kPatchTruncated = 23,         // shorter than its own lengths say
    kPatchCorrupt = 24,           // checksum or structure wrong
    kPatchTooLarge = 25,          // a count or size beyond the format's bounds
    kPatchUnsafePath = 26,        // absolute, "..", drive, device, stream, bad name
    kPatchDuplicatePath = 27,     // one file named twice
    kPatchBadDelta = 28,          // a delta that reads outside the old file

    // The installation.
    kPatchDoesNotApply = 30,      // a file is neither in its old nor its new state
    kPatchLinkInPath = 31,        // a path passes through a link or junction
    kPatchVerifyFailed = 32,      // a written file did not match its hash

    // The step.
    kPatchCancelled = 40,         // the callback asked to stop
    kPatchIoError = 41,           // reading or writing failed
    kPatchDiskFull = 42,
    kPatchFileInUse = 43,         // a file is locked by another program
    kPatchRecoveryFailed = 44,    // an interrupted step could not be rolled back
    kPatchOutOfMemory = 45,
    kPatchInternalError = 46,
    kPatchBadJournal = 47,        // a journal that is damaged or not of a step of ours; nothing was changed
    kPatchLeftoverInTheWay = 48,  // a file or folder at one of the engine's own names, listed by no journal
    kPatchAccessDenied = 49,      // the system refused access to a file
    kPatchCleanupPending = 50,    // committed, but clean-up could not finish; the next call finishes it
    kPatchDirectoryBusy = 51,     // another update of this directory is running; nothing was changed
    kPatchNoRun = 52,             // commit or undo with no run of this process open on the directory
    kPatchUndoPending = 53,       // the run could not all be put back now; the next call finishes it
    kPatchKeyUnsafe = 54,         // the key that proves the engine's journals cannot be read or kept safe

    // The release seal (release.sig): which files a release has, signed.
    kPatchSealDamaged = 55,       // the seal is not in its format, or beyond its bounds
    kPatchSealForeign = 56,       // the seal's signature is not made by the release's key
    kPatchSealOtherRelease = 57,  // the seal is of another release
    kPatchNotAsSealed = 58,       // a file differs from the seal, is missing, or is not in it

    // The journals, again.
    kPatchJournalNotCurrent = 59, // a journal of ours, but not the one this engine last wrote for this folder
                                  // and has not finished (an earlier step's or run's, or another folder's);
                                  // nothing was changed
    kPatchRestoreMismatch = 60,   // a file to be put back is not the version recorded for it: it was not put back
    kPatchJournalKeyLost = 61,    // a journal written under a key this machine no longer has; nothing was changed
    // The patch file changed under the engine.
    kPatchChangedAfterCheck = 62,  // its bytes are not those checked: by its checksum pass, or the hash the caller gave
};

// A short English reason for a result, for patchtool and logs.
const char *PatchResultText(int result);
