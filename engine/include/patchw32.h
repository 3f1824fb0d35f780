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

#define PATCH_ENGINE_ORDINAL 1
#define PATCH_ENGINE_DLL_NAME "PATCHW32.dll"
