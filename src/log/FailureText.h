// What stopped an update and what the user can do about it, in the words
// of the updater's messages and of the log alike.
#pragma once

#include <string>
#include <vector>

#include "PatchChain.h"
#include "ReleaseCheck.h"

// The one failure that explains an update's end.
struct StopCause {
    int cause = 0;                    // a result of patch_result.h; 0: none known
    std::string file;                 // relative to the installation, backslashes; may be empty
    const ChainStep *step = nullptr;  // the row it happened in; null outside the chain
    std::string systemError;          // Windows' own words for it, when asked
    // Found by the confirmation after the steps, not by a step: `file` is
    // its first finding, of `findings` in all.
    bool confirmation = false;
    FindingKind finding = FindingKind::kOtherVersion;
    size_t findings = 0;
};

struct FailureWords {
    std::string what;    // one or more sentences: the file and the cause
    std::string remedy;  // what to do; empty when nothing is to be done
};

// `installDir` ends with its backslash; `backup` is the user's choice.
FailureWords DescribeFailure(const std::string &installDir, const StopCause &c, bool backup);

// The edition found before the update, as the chain's rows name it ("base",
// "Pro"); null when it is not known.
const char *StartEdition(const StartingPoint &start);

// One step of the chain as it went.
struct StepOutcome {
    const ChainStep *step = nullptr;
    StepReport report;
};

// Among the chain's steps, the failure that stopped the update: the first
// one with a cause of its own (a file in use, a full disk...), else the
// first that did not apply although the installation needed it (a file
// changed by hand), judged by the starting point when it is known. A
// cause of 0 when no step explains it.
StopCause FindStopCause(const std::vector<StepOutcome> &steps, const StartingPoint *start);

// The confirmation found the installation not Release 8: its first
// finding, as a cause.
StopCause ConfirmationCause(const ReleaseConfirmation &c);

// A manifest's path (UTF-8, '/') as the user's system names it.
std::string ManifestPathShown(const std::string &utf8);

// No file, or one of the engine's own (journals, its lock, kept copies):
// what was refused is the installation's folder.
bool BlamesTheFolder(const StopCause &c);

// The file's full path, or `fallback` when no file is named.
std::string FullPath(const std::string &installDir, const std::string &file, const char *fallback);
