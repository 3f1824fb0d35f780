// PATCHW32.dll: the engine entry, export ordinal 1. A thin shell: it parses
// the command line, opens the patch file and hands both to the engine core.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "Apply.h"
#include "CommandLine.h"
#include "FileSource.h"
#include "patch_result.h"
#include "patchw32.h"

namespace {

std::string Convert(const std::string &text, UINT from, UINT to)
{
    int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

// Why the last call on this thread failed, for export ordinal 2.
thread_local StepFailure t_lastFailure;

int Run(const char *commandLine, PatchCallbackFn callback, StepFailure &failure)
{
    EngineCommand command;
    if (int r = ParseEngineCommandLine(commandLine, command))
        return r;
    std::unique_ptr<InputFile> file;
    if (OpenNativeFile(Convert(command.patchFile, CP_ACP, CP_UTF8), file) != kPatchOk)
        return kPatchFileUnreadable;
    FileSource patch(std::move(file));
    const std::string directory = Convert(command.directory, CP_ACP, CP_UTF8);
    std::unique_ptr<FileTree> tree;
    if (int r = OpenNativeTree(directory, tree))
        return r;
    ApplyOptions options;
    options.backup = command.backup;
    options.backupScope = directory;
    StepReporter report = [callback](int id, const void *data) {
        if (callback == nullptr)
            return true;
        if (id == 7) {
            std::string shown = Convert(static_cast<const char *>(data), CP_UTF8, CP_ACP);
            return callback(id, &shown[0]) != nullptr;
        }
        return callback(id, const_cast<void *>(data)) != nullptr;
    };
    return ApplyPatch(*tree, patch, options, report, &failure);
}

}  // namespace

extern "C" int PATCH_STDCALL PatchEngineEntry(const char *commandLine, PatchCallbackFn callback, int)
{
    // Nothing is thrown across the DLL boundary.
    int result;
    StepFailure failure;
    try {
        result = Run(commandLine, callback, failure);
    } catch (const std::bad_alloc &) {
        result = kPatchOutOfMemory;
    } catch (...) {
        result = kPatchInternalError;
    }
    if (result != kPatchOk && failure.cause == 0)
        failure.cause = result;
    if (result == kPatchOk)
        failure = StepFailure();
    try {
        t_lastFailure = failure;
    } catch (...) {
        t_lastFailure = StepFailure();
    }
    return result;
}

extern "C" int PATCH_STDCALL PatchEngineLastFailure(char *path, int pathSize)
{
    if (path != nullptr && pathSize > 0) {
        std::string shown;
        try {
            shown = Convert(t_lastFailure.path, CP_UTF8, CP_ACP);
        } catch (...) {
            shown.clear();
        }
        for (char &c : shown)
            if (c == '/')
                c = '\\';
        size_t n = std::min(shown.size(), static_cast<size_t>(pathSize - 1));
        memcpy(path, shown.data(), n);
        path[n] = '\0';
    }
    return t_lastFailure.cause;
}
