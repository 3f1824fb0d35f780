// The patch engine's entry contract, shared by the updater, the engine DLL and
// the test engine. The DLL exports by ordinal only, with no names.
#pragma once

#if defined(_WIN32)
#define PATCH_STDCALL __stdcall
#else
#define PATCH_STDCALL
#endif

// Message ids the engine sends to its callback.
enum PatchMessageId {
    kPatchMsgProgress = 5,  // data: const unsigned short*, 0..32767 over the step
    kPatchMsgItem = 7,      // data: const char*, the file being worked on
    kPatchMsgClear = 8,     // data: unused; sent when a step starts and ends
};

// The callback answers a non-null pointer to go on, null to stop the step.
typedef char *(PATCH_STDCALL *PatchCallbackFn)(int id, void *data);

// Returns 0 when the step's files are in their new state, a result code
// (patch_result.h) otherwise. `mode` is always 1.
typedef int(PATCH_STDCALL *PatchEngineEntryFn)(const char *commandLine, PatchCallbackFn callback, int mode);

// Export ordinal 2, our own addition: after a call of ordinal 1, the file
// that stopped it and why. Fills `path` (relative to the target directory,
// backslashes, system code page, NUL-terminated, truncated to `pathSize`;
// empty when no single file is to blame) and returns the cause, a result
// code: 0 when the last call succeeded, otherwise often more precise than the
// call's own result (43 for a file in use behind a 44, say). Per thread.
typedef int(PATCH_STDCALL *PatchEngineLastFailureFn)(char *path, int pathSize);

// Export ordinal 3, our own addition: one update of a directory made of
// several calls of ordinal 1, kept whole. `directory` is the text the calls'
// command lines name (system code page, no trailing backslash).
//   begin   takes the directory for this process until commit or undo (a
//           second caller, in this process or another, gets 51 meanwhile);
//           first puts back, or finishes, a run that was cut short.
//   commit  the run's steps stay: what it kept of the old versions goes (50
//           when some of that must wait for the next call). Any other
//           failure means nothing was committed, and the run stays open.
//   undo    every file the run's steps changed is put back as it was before
//           begin, the backups the run made go; 53 when that cannot finish
//           now (the next begin, or patchtool recover, finishes it).
// A process that ends with a run open leaves it to be put back by the next
// caller. Returns 0 or a result code (patch_result.h). Per process.
typedef int(PATCH_STDCALL *PatchEngineRunFn)(const char *directory, int action);
enum PatchRunAction { kPatchRunBegin = 1, kPatchRunCommit = 2, kPatchRunUndo = 3 };

// Export ordinal 4, our own addition: what the last call of ordinal 3 did, as
// lines ending in LF (paths relative to the directory, backslashes, system
// code page):
//   backup <folder>     the folder this run's backup copies went to (after
//                       an undo: the copies it took away with them)
//   restored <path>     put back as it was before the run
//   removed <path>      a file the run had added, removed again
//   kept <path>         a file the run had added and that was changed since:
//                       left where it is
//   unfinished <path>   could not be put back now (with 53)
// Writes up to `size` - 1 bytes and a NUL; returns the length of the whole
// text, so a caller can ask again with room for it. Per thread.
typedef int(PATCH_STDCALL *PatchEngineRunReportFn)(char *text, int size);

// Export ordinal 5, our own addition: the SHA-256 of the whole patch file,
// as the caller checked it (the updater: as the release seal lists it), for
// the next call of ordinal 1 on this thread, which takes it whatever its
// outcome. That call's command line must name `patchFile` exactly so (10
// otherwise, and nothing is done); it hashes the file whole before it looks
// at anything in the directory and refuses any other file (62, nothing
// changed). As for every call, its later reads of the patch are checked
// against what that hash read (62 when the file changed since). `sha256`
// points to 32 bytes. Returns 0, or 10 for a null argument (the expectation
// is then cleared). Per thread.
typedef int(PATCH_STDCALL *PatchEngineExpectFn)(const char *patchFile, const unsigned char *sha256);

// Export ordinal 6, our own addition: what the last call of ordinal 1 on this
// thread changed. After a call that returned 0 (or 50: the step was made),
// the number of the step's files it added, replaced or deleted: 0 when they
// were all in their new state already and nothing was written (a step the
// installation has passed, or one an earlier step already did). -1 before
// any call and after one that failed. Finishing or rolling back an earlier
// step cut short does not count. An engine without it does not tell a step
// that changed nothing from one that changed files. Per thread.
typedef int(PATCH_STDCALL *PatchEngineLastChangeFn)(void);

#define PATCH_ENGINE_ORDINAL 1
#define PATCH_ENGINE_FAILURE_ORDINAL 2
#define PATCH_ENGINE_RUN_ORDINAL 3
#define PATCH_ENGINE_RUN_REPORT_ORDINAL 4
#define PATCH_ENGINE_EXPECT_ORDINAL 5
#define PATCH_ENGINE_LAST_CHANGE_ORDINAL 6
#define PATCH_ENGINE_DLL_NAME "PATCHW32.dll"
