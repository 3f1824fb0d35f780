// The actions of one step. Each knows what it created and undoes only that:
//   Stage    writes beside the installation (new versions, backup copies,
//            directories); reversible.
//   Flush    after all that Stage wrote was made durable, at once, just
//            before the first swap (StagedFiles): what must follow it.
//   Swap     the renames that put the new versions in place; reversible.
//   Finish   after the commit: removes old versions, puts backups in place.
//   Undo     before the commit: takes back exactly what this action did.
// An action rebuilt from a journal after a crash does not know how far it
// got; it tells from the files, and acts only on the names the journal lists.
#pragma once

#include <memory>
#include <set>
#include <cstdint>
#include <string>
#include <vector>

#include "Step.h"
#include "Journal.h"
#include "Progress.h"
#include "TreeContext.h"

class StepStreams;
class SerialLane;
class WorkerPool;

// What every action works with.
struct StepContext : TreeContext {
    StepContext(FileTree &tree, ByteSource *patch, Progress *progress, StepFailure *failure)
        : TreeContext{tree, failure}, patch(patch), progress(progress)
    {
    }
    ByteSource *patch;     // null when recovering
    Progress *progress;    // null when recovering
    StepStreams *streams = nullptr;  // null when recovering
    WorkerPool *pool = nullptr;      // may be null: all work on this thread
    // Hashes the new versions, apart from the decoding: one lane for the
    // whole step, each file's hash taken there in turn.
    SerialLane *hashLane = nullptr;
    // The staging's write buffers, used again from file to file.
    std::vector<std::vector<uint8_t>> writeBuffers;
};

// Sends the failures of one piece of work to `local` while it lives.
class FailureScope {
public:
    FailureScope(StepContext &ctx, StepFailure &local) : m_ctx(ctx), m_outer(ctx.failure) { ctx.failure = &local; }
    ~FailureScope() { m_ctx.failure = m_outer; }
    FailureScope(const FailureScope &) = delete;
    FailureScope &operator=(const FailureScope &) = delete;

private:
    StepContext &m_ctx;
    StepFailure *m_outer;
};

// Looks at `path`, or takes the SHA-256 of the file there; a failure is the
// step's, on that path.
int StatOf(StepContext &ctx, const std::string &path, FileInfo &info);
int HashOf(StepContext &ctx, const std::string &path, Digest &digest);
// Whether the file at `path` is a plain file of `size` whose SHA-256 begins
// with the first `hashBytes` bytes of `hash` (all 32 for a version a step
// wrote, kOldHashBytes for an old version a patch names).
int IsVersion(StepContext &ctx, const std::string &path, uint64_t size, const Digest &hash, size_t hashBytes,
              bool &same);

class StepAction {
public:
    virtual ~StepAction() = default;
    virtual JournalLine Line() const = 0;
    virtual int Stage(StepContext &) { return 0; }
    virtual void StagedFiles(std::vector<std::string> &) const {}
    virtual int Flush(StepContext &) { return 0; }
    virtual int Swap(StepContext &) { return 0; }
    virtual int Finish(StepContext &) { return 0; }
    virtual int Undo(StepContext &) = 0;
    // The directories whose entries this action changes, to be made durable.
    virtual void Directories(std::set<std::string> &dirs) const = 0;
    // The bytes Stage writes, for the progress bar.
    virtual uint64_t Work() const { return 0; }
};

// Built by the step from a planned entry (the entry must outlive the action).
std::unique_ptr<StepAction> MakeDirAction(const std::string &path);
// `keep`: in a run, the old version is kept as NAME.vtrun~ after the commit.
// `from`: for a replace or delete, the name the file has, when it is the
// entry's in other letter case; the step gives it the entry's.
// `base`: for a delta, the name of the file whose old version it reads.
std::unique_ptr<StepAction> MakeEntryAction(const PatchEntry &entry, bool readOnly, bool keep,
                                            const std::string &from, const std::string &base);
// After the commit, `path` goes when it holds nothing.
std::unique_ptr<StepAction> MakeRemoveDirAction(const std::string &path);
// `size` and `oldHash`: the old version, which alone goes into the backup.
std::unique_ptr<StepAction> MakeBackupAction(const std::string &backupDir, const std::string &path, uint64_t size,
                                             const Digest &oldHash);

// Rebuilt from a journal line after a crash.
std::unique_ptr<StepAction> RecoveredAction(const Journal &journal, const JournalLine &line);

// The engine's own names beside a file.
std::string StagedName(const std::string &path);  // NAME.vtnew~
std::string SavedName(const std::string &path);   // NAME.vtold~
std::string KeptName(const std::string &path);    // NAME.vtrun~, kept until the run ends
std::string BackupPath(const std::string &backupDir, const std::string &path);        // DIR/NAME
std::string BackupStagedName(const std::string &backupDir, const std::string &path);  // DIR/NAME.vtbak~
std::string ParentOf(const std::string &path);
