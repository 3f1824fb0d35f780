#include "PatchRun.h"

#include <string.h>

#include "MbcsText.h"
#include "RunPatch.h"
#include "patch_result.h"

namespace {

// A report larger than this is not the engine's: it is taken no further.
const int kMaxReport = 1 << 24;

std::string FetchReport()
{
    if (g_pfnPatchRunReport == nullptr)
        return std::string();
    std::string text(1024, '\0');
    int length = g_pfnPatchRunReport(&text[0], static_cast<int>(text.size()));
    if (length < 0)
        return std::string();
    if (length >= static_cast<int>(text.size()) && length < kMaxReport) {
        text.assign(static_cast<size_t>(length) + 1, '\0');
        length = g_pfnPatchRunReport(&text[0], static_cast<int>(text.size()));
        if (length < 0)
            return std::string();
    }
    // Up to the terminating zero the engine wrote, never past the buffer.
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

}  // namespace

std::string EngineDirectoryOf(const char *installDir)
{
    std::string engineDir(installDir);
    int cut = FindLastBackslash(engineDir.c_str());
    if (cut >= 0)
        engineDir.resize(static_cast<size_t>(cut));
    return engineDir;
}

RunReport ParseRunReport(const std::string &text)
{
    RunReport r;
    const struct {
        const char *word;
        std::vector<std::string> RunReport::*list;
    } kinds[] = {{"restored ", &RunReport::restored},
                 {"removed ", &RunReport::removed},
                 {"kept ", &RunReport::kept},
                 {"unfinished ", &RunReport::unfinished}};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        bool known = false;
        if (line.compare(0, 7, "backup ") == 0) {
            r.backupFolder = line.substr(7);
            known = true;
        }
        for (const auto &k : kinds) {
            size_t n = strlen(k.word);
            if (!known && line.compare(0, n, k.word) == 0) {
                (r.*k.list).push_back(line.substr(n));
                known = true;
            }
        }
        if (!known)
            r.other.push_back(line);
    }
    return r;
}

bool CPatchRun::Available() { return g_pfnPatchRun != nullptr; }

RunReport CPatchRun::Call(int action)
{
    if (!Available())
        return RunReport();
    int result = g_pfnPatchRun(m_dir.c_str(), action);
    RunReport r = ParseRunReport(FetchReport());
    r.called = true;
    r.result = result;
    // Nothing else runs between the two calls, so the account is this one's.
    if (result != 0 && g_pfnPatchLastFailure != nullptr) {
        char file[kStepFileSize] = "";
        g_pfnPatchLastFailure(file, kStepFileSize);
        file[kStepFileSize - 1] = '\0';
        r.failedFile = file;
    }
    return r;
}

RunReport CPatchRun::Begin(const char *installDir)
{
    // Exactly the text the steps' command lines name: the engine knows its
    // run by it.
    m_dir = EngineDirectoryOf(installDir);
    RunReport r = Call(kPatchRunBegin);
    m_open = r.called && r.result == kPatchOk;
    return r;
}

RunReport CPatchRun::Commit()
{
    if (!m_open)
        return RunReport();
    RunReport r = Call(kPatchRunCommit);
    // Kept, though the old versions' clean-up may finish only later; a
    // commit that failed leaves the run open, to be undone.
    if (r.result == kPatchOk || r.result == kPatchCleanupPending || r.result == kPatchNoRun)
        m_open = false;
    return r;
}

RunReport CPatchRun::Undo()
{
    if (!m_open)
        return RunReport();
    m_open = false;
    return Call(kPatchRunUndo);
}
