// PATCHW32.dll: the engine entry, export ordinal 1. A thin shell: it parses
// the command line, opens the patch file and hands both to the engine core.
#include <windows.h>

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

int Run(const char *commandLine, PatchCallbackFn callback)
{
    EngineCommand command;
    if (int r = ParseEngineCommandLine(commandLine, command))
        return r;
    std::unique_ptr<FileSystem> fs = MakeNativeFileSystem();
    std::unique_ptr<InputFile> file;
    if (fs->OpenRead(Convert(command.patchFile, CP_ACP, CP_UTF8), file) != kPatchOk)
        return kPatchFileUnreadable;
    FileSource patch(std::move(file));
    ApplyOptions options;
    options.backup = command.backup;
    StepReporter report = [callback](int id, const void *data) {
        if (callback == nullptr)
            return true;
        if (id == 7) {
            std::string shown = Convert(static_cast<const char *>(data), CP_UTF8, CP_ACP);
            return callback(id, &shown[0]) != nullptr;
        }
        return callback(id, const_cast<void *>(data)) != nullptr;
    };
    return ApplyPatch(*fs, patch, Convert(command.directory, CP_ACP, CP_UTF8), options, report);
}

}  // namespace

extern "C" int PATCH_STDCALL PatchEngineEntry(const char *commandLine, PatchCallbackFn callback, int)
{
    // Nothing is thrown across the DLL boundary.
    try {
        return Run(commandLine, callback);
    } catch (const std::bad_alloc &) {
        return kPatchOutOfMemory;
    } catch (...) {
        return kPatchInternalError;
    }
}
