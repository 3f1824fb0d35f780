// The patch engine's entry contract, shared by the updater, the engine DLL and
// the test engine. The DLL exports the entry by ordinal 1 only, with no name.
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

#define PATCH_ENGINE_ORDINAL 1
#define PATCH_ENGINE_FAILURE_ORDINAL 2
#define PATCH_ENGINE_DLL_NAME "PATCHW32.dll"
