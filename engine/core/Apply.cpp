#include "Apply.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Delta.h"
#include "Sha256.h"
#include "patch_result.h"

const char kJournalName[] = ".vtpatch.journal";
const char kCommitName[] = ".vtpatch.commit";

namespace {

const char kJournalTemp[] = ".vtpatch.journal.tmp";
const char kNewSuffix[] = ".vtnew~";
const char kOldSuffix[] = ".vtold~";
const char kBackupSuffix[] = ".vtbak~";

std::mutex s_backupMutex;
std::set<std::string> s_backedUp;

std::string Join(const std::string &dir, const std::string &rel)
{
    if (dir.empty())
        return rel;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + rel : dir + "/" + rel;
}

std::string ParentOf(const std::string &rel)
{
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Throttles progress reports: one per quarter MiB of work keeps a cancel
// within a few milliseconds without costing measurable time.
class Progress {
public:
    Progress(const StepReporter &report, uint64_t total) : m_report(report), m_total(total ? total : 1) {}
    bool Advance(uint64_t bytes)
    {
        m_done += bytes;
        if (m_done - m_lastReported < (256u << 10) && m_done < m_total)
            return true;
        m_lastReported = m_done;
        uint16_t v = static_cast<uint16_t>(std::min<uint64_t>(m_done, m_total) * 32767 / m_total);
        return m_report(5, &v);
    }
    bool Finish()
    {
        uint16_t v = 32767;
        return m_report(5, &v);
    }
    bool Item(const std::string &path)
    {
        std::string shown = path;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        return m_report(7, shown.c_str());
    }

private:
    const StepReporter &m_report;
    uint64_t m_total;
    uint64_t m_done = 0;
    uint64_t m_lastReported = 0;
};

// The decoder hands over many short pieces; the file gets few large writes,
// and the hash sees large pieces too, which it takes much faster.
class WriteBuffer {
public:
    WriteBuffer(OutputFile &out, Sha256 &hash) : m_out(out), m_hash(hash) {}
    int Write(const uint8_t *data, size_t size)
    {
        if (m_buf.size() + size > kSize)
            if (int r = Flush())
                return r;
        if (size >= kSize) {
            m_hash.Update(data, size);
            return m_out.Write(data, size);
        }
        m_buf.insert(m_buf.end(), data, data + size);
        return kPatchOk;
    }
    int Flush()
    {
        if (m_buf.empty())
            return kPatchOk;
        m_hash.Update(m_buf.data(), m_buf.size());
        int r = m_out.Write(m_buf.data(), m_buf.size());
        m_buf.clear();
        return r;
    }

private:
    static constexpr size_t kSize = 1 << 20;
    OutputFile &m_out;
    Sha256 &m_hash;
    std::vector<uint8_t> m_buf;
};

// Hands the whole file to `use` in pieces of up to 1 MiB; returns a
// PatchResult, `use`'s own when it is not kPatchOk.
int ForEachPiece(InputFile &in, const std::function<int(const uint8_t *, size_t)> &use)
{
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(1 << 20, in.Size() + 1)));
    for (uint64_t at = 0, size = in.Size(); at < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        if (!in.ReadAt(at, buf.data(), n))
            return kPatchIoError;
        if (int r = use(buf.data(), n))
            return r;
        at += n;
    }
    return kPatchOk;
}

int HashFile(FileSystem &fs, const std::string &path, Digest &digest, Progress &progress)
{
    std::unique_ptr<InputFile> f;
    if (int r = fs.OpenRead(path, f))
        return r;
    Sha256 h;
    int r = ForEachPiece(*f, [&](const uint8_t *data, size_t n) {
        h.Update(data, n);
        return progress.Advance(n) ? static_cast<int>(kPatchOk) : static_cast<int>(kPatchCancelled);
    });
    if (r == kPatchOk)
        digest = h.Final();
    return r;
}

enum class State { Old, New, Neither };

// The file's state against the entry, from its size and hash.
int Classify(FileSystem &fs, const std::string &dir, const PatchEntry &e, State &state, Progress &progress)
{
    // Every directory on the way must be a plain directory: a link could lead
    // out of the installation.
    std::string rel;
    for (size_t at = 0;;) {
        size_t slash = e.path.find('/', at);
        if (slash == std::string::npos)
            break;
        rel = e.path.substr(0, slash);
        FileInfo d = fs.Stat(Join(dir, rel));
        if (d.isLink)
            return kPatchLinkInPath;
        if (d.exists && !d.isDirectory) {
            state = State::Neither;
            return kPatchOk;
        }
        at = slash + 1;
    }
    const std::string target = Join(dir, e.path);
    FileInfo info = fs.Stat(target);
    if (info.isLink)
        return kPatchLinkInPath;
    if (!info.exists) {
        state = e.op == kOpAdd ? State::Old : e.op == kOpDelete ? State::New : State::Neither;
        return kPatchOk;
    }
    if (info.isDirectory) {
        state = State::Neither;
        return kPatchOk;
    }
    bool maybeOld = e.op != kOpAdd && info.size == e.oldSize;
    bool maybeNew = e.op != kOpDelete && info.size == e.newSize;
    if (!maybeOld && !maybeNew) {
        state = State::Neither;
        return kPatchOk;
    }
    Digest d;
    if (int r = HashFile(fs, target, d, progress))
        return r;
    if (maybeOld && d == e.oldHash)
        state = State::Old;
    else if (maybeNew && d == e.newHash)
        state = State::New;
    else
        state = State::Neither;
    return kPatchOk;
}

int CopyContent(FileSystem &fs, const std::string &from, const std::string &to)
{
    std::unique_ptr<InputFile> in;
    if (int r = fs.OpenRead(from, in))
        return r;
    std::unique_ptr<OutputFile> out;
    if (int r = fs.Create(to, out))
        return r;
    if (int r = ForEachPiece(*in, [&](const uint8_t *data, size_t n) { return out->Write(data, n); }))
        return r;
    return out->Commit();
}

// Creates the missing directories of `rel` under `base`, recording them.
int MakeParents(FileSystem &fs, const std::string &base, const std::string &rel, std::vector<std::string> &made)
{
    std::string parent = ParentOf(rel);
    if (parent.empty())
        return kPatchOk;
    for (size_t at = 0;;) {
        size_t slash = parent.find('/', at);
        std::string part = parent.substr(0, slash);
        std::string full = Join(base, part);
        FileInfo info = fs.Stat(full);
        if (!info.exists) {
            if (int r = fs.MakeDirectory(full))
                return r;
            made.push_back(full);
        } else if (!info.isDirectory || info.isLink) {
            return kPatchDoesNotApply;
        }
        if (slash == std::string::npos)
            return kPatchOk;
        at = slash + 1;
    }
}

struct JournalEntry {
    char kind;  // M directory made, A add, R replace, D delete
    std::string path;  // full path
};

int WriteJournal(FileSystem &fs, const std::string &dir, const std::vector<JournalEntry> &entries)
{
    std::string text = "VTJ1\n";
    for (const JournalEntry &j : entries)
        text += std::string(1, j.kind) + " " + j.path + "\n";
    std::unique_ptr<OutputFile> f;
    const std::string temp = Join(dir, kJournalTemp);
    if (int r = fs.Create(temp, f))
        return r;
    if (int r = f->Write(text.data(), text.size()))
        return r;
    if (int r = f->Commit())
        return r;
    return fs.Rename(temp, Join(dir, kJournalName));
}

int ReadJournal(FileSystem &fs, const std::string &path, std::vector<JournalEntry> &entries)
{
    std::unique_ptr<InputFile> f;
    if (int r = fs.OpenRead(path, f))
        return r;
    if (f->Size() > (64u << 20))
        return kPatchRecoveryFailed;
    std::string text(static_cast<size_t>(f->Size()), '\0');
    if (!text.empty() && !f->ReadAt(0, &text[0], text.size()))
        return kPatchIoError;
    if (text.compare(0, 5, "VTJ1\n") != 0)
        return kPatchRecoveryFailed;
    for (size_t at = 5; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos || nl < at + 3 || text[at + 1] != ' ')
            return kPatchRecoveryFailed;
        entries.push_back({text[at], text.substr(at + 2, nl - at - 2)});
        at = nl + 1;
    }
    return kPatchOk;
}

// Undoes whatever part of the journal's renames happened, newest first.
int RollBack(FileSystem &fs, const std::vector<JournalEntry> &entries)
{
    int result = kPatchOk;
    auto keep = [&](int r) {
        if (r != kPatchOk && result == kPatchOk)
            result = r;
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string &t = it->path;
        const std::string staged = t + kNewSuffix, saved = t + kOldSuffix;
        switch (it->kind) {
        case 'M':
            fs.RemoveDir(t);  // only if empty: it was made for this step
            break;
        case 'A':
            if (!fs.Stat(staged).exists && fs.Stat(t).exists)
                keep(fs.Remove(t));
            keep(fs.Remove(staged));
            break;
        case 'R':
        case 'D':
            if (fs.Stat(saved).exists) {
                if (fs.Stat(t).exists)
                    keep(fs.Remove(t));
                keep(fs.Rename(saved, t));
            }
            keep(fs.Remove(staged));
            break;
        default:
            break;
        }
    }
    return result;
}

int RollForward(FileSystem &fs, const std::vector<JournalEntry> &entries)
{
    int result = kPatchOk;
    for (const JournalEntry &j : entries) {
        if (j.kind == 'B') {
            // A backup copy that was complete at the commit: put it in place.
            std::string copy = j.path.substr(0, j.path.size() - strlen(kBackupSuffix));
            if (fs.Stat(j.path).exists) {
                fs.Remove(copy);
                fs.Rename(j.path, copy);
            }
            continue;
        }
        if (j.kind == 'R' || j.kind == 'D') {
            if (int r = fs.Remove(j.path + kOldSuffix))
                result = r;
        }
        if (j.kind != 'M')
            fs.Remove(j.path + kNewSuffix);
    }
    return result;
}

struct Planned {
    const PatchEntry *entry;
    std::string target;
};

// Removes the directories this step made, newest first, when they are empty.
void RemoveMadeDirectories(FileSystem &fs, const std::vector<std::string> &madeDirs)
{
    for (auto it = madeDirs.rbegin(); it != madeDirs.rend(); ++it)
        fs.RemoveDir(*it);
}

}  // namespace

void ForgetBackups()
{
    std::lock_guard<std::mutex> lock(s_backupMutex);
    s_backedUp.clear();
}

int RecoverDirectory(FileSystem &fs, const std::string &dir)
{
    fs.Remove(Join(dir, kJournalTemp));
    const std::string commit = Join(dir, kCommitName), journal = Join(dir, kJournalName);
    std::vector<JournalEntry> entries;
    if (fs.Stat(commit).exists) {
        if (ReadJournal(fs, commit, entries) != kPatchOk || RollForward(fs, entries) != kPatchOk)
            return kPatchRecoveryFailed;
        return fs.Remove(commit) == kPatchOk ? kPatchOk : kPatchRecoveryFailed;
    }
    if (fs.Stat(journal).exists) {
        if (ReadJournal(fs, journal, entries) != kPatchOk)
            return kPatchRecoveryFailed;
        // Backup copies in progress are temporaries too.
        for (const JournalEntry &j : entries)
            if (j.kind == 'B')
                fs.Remove(j.path);
        if (RollBack(fs, entries) != kPatchOk)
            return kPatchRecoveryFailed;
        return fs.Remove(journal) == kPatchOk ? kPatchOk : kPatchRecoveryFailed;
    }
    return kPatchOk;
}

int ApplyPatch(FileSystem &fs, ByteSource &patch, const std::string &dir, const ApplyOptions &options,
               const StepReporter &report)
{
    FileInfo dirInfo = fs.Stat(dir);
    if (!dirInfo.exists || !dirInfo.isDirectory)
        return kPatchBadDirectory;
    if (RecoverDirectory(fs, dir) != kPatchOk)
        return kPatchRecoveryFailed;

    PatchIndex index;
    if (int r = ReadPatchIndex(patch, index))
        return r;

    if (!report(8, nullptr))
        return kPatchCancelled;

    // Prepare: checks only.
    uint64_t total = 0;
    for (const PatchEntry &e : index.entries)
        total += std::max(e.oldSize, e.newSize) + e.newSize;
    Progress progress(report, total);
    std::vector<Planned> plan;
    for (const PatchEntry &e : index.entries) {
        if (!progress.Item(e.path))
            return kPatchCancelled;
        State state;
        if (int r = Classify(fs, dir, e, state, progress))
            return r;
        if (state == State::Neither)
            return kPatchDoesNotApply;
        if (state == State::Old)
            plan.push_back({&e, Join(dir, e.path)});
    }
    if (plan.empty()) {
        progress.Finish();
        report(8, nullptr);
        return kPatchOk;
    }

    // The backups this step makes: the first backup of a file in this process
    // wins.
    std::vector<std::pair<std::string, std::string>> backups;  // target -> backup path
    if (options.backup) {
        std::lock_guard<std::mutex> lock(s_backupMutex);
        for (const Planned &p : plan) {
            std::string copy = Join(Join(dir, "backup"), p.entry->path);
            if (p.entry->op != kOpAdd && !s_backedUp.count(copy))
                backups.push_back({p.target, copy});
        }
    }
    // Directories are made before the journal names them: a crash in between
    // leaves only empty directories.
    std::vector<std::string> madeDirs;
    for (const Planned &p : plan)
        if (p.entry->op == kOpAdd)
            if (int r = MakeParents(fs, dir, p.entry->path, madeDirs)) {
                RemoveMadeDirectories(fs, madeDirs);
                return r;
            }

    // The journal comes before any file is written, so that whatever this
    // step leaves behind, the next engine call or `patchtool recover` can undo.
    std::vector<JournalEntry> full;
    for (const std::string &m : madeDirs)
        full.push_back({'M', m});
    for (const Planned &p : plan)
        full.push_back({p.entry->op == kOpAdd ? 'A' : p.entry->op == kOpReplace ? 'R' : 'D', p.target});
    for (const auto &b : backups)
        full.push_back({'B', b.second + kBackupSuffix});
    if (int r = WriteJournal(fs, dir, full)) {
        fs.Remove(Join(dir, kJournalTemp));
        RemoveMadeDirectories(fs, madeDirs);
        return r;
    }
    auto abandon = [&](int result) {
        for (const auto &b : backups)
            fs.Remove(b.second + kBackupSuffix);
        int r = RollBack(fs, full);
        if (r == kPatchOk)
            r = fs.Remove(Join(dir, kJournalName));
        return r == kPatchOk ? result : kPatchRecoveryFailed;
    };

    // Execute, part 1: write each new version beside its target and verify it.
    for (const Planned &p : plan) {
        const PatchEntry &e = *p.entry;
        if (e.op == kOpDelete)
            continue;
        if (!progress.Item(e.path))
            return abandon(kPatchCancelled);
        std::unique_ptr<InputFile> old;
        if (e.op == kOpReplace && e.encoding == kEncDelta)
            if (int r = fs.OpenRead(p.target, old))
                return abandon(r);
        std::unique_ptr<OutputFile> out;
        if (int r = fs.Create(p.target + kNewSuffix, out))
            return abandon(r);
        Sha256 hash;
        uint64_t written = 0;
        WriteBuffer buffered(*out, hash);
        int r = DecodePayload(patch, e, old.get(), [&](const uint8_t *data, size_t size) {
            written += size;
            if (int w = buffered.Write(data, size))
                return w;
            return progress.Advance(size) ? static_cast<int>(kPatchOk) : static_cast<int>(kPatchCancelled);
        }, [] { return true; });
        if (r == kPatchOk)
            r = buffered.Flush();
        if (r == kPatchOk)
            r = out->Commit();
        out.reset();
        if (r == kPatchOk && (written != e.newSize || hash.Final() != e.newHash))
            r = kPatchVerifyFailed;
        if (r != kPatchOk)
            return abandon(r);
    }

    // Execute, part 2: the backup copies, written under temporary names.
    for (const auto &b : backups) {
        std::vector<std::string> backupDirs;
        std::string rel = b.second.substr(Join(dir, "backup").size() + 1);
        FileInfo root = fs.Stat(Join(dir, "backup"));
        if (!root.exists) {
            if (int r = fs.MakeDirectory(Join(dir, "backup")))
                return abandon(r);
        } else if (!root.isDirectory || root.isLink) {
            return abandon(kPatchLinkInPath);
        }
        if (int r = MakeParents(fs, Join(dir, "backup"), rel, backupDirs))
            return abandon(r);
        if (int r = CopyContent(fs, b.first, b.second + kBackupSuffix))
            return abandon(r);
    }
    // Execute, part 3: the renames, each undone by the journal if cut short.
    for (const Planned &p : plan) {
        if (p.entry->op != kOpAdd)
            if (int r = fs.Rename(p.target, p.target + kOldSuffix))
                return abandon(r);
        if (p.entry->op != kOpDelete)
            if (int r = fs.Rename(p.target + kNewSuffix, p.target))
                return abandon(r);
    }

    // Finish: the commit is the rename of the journal. Backups are put in
    // place after it, replacing older copies from an earlier run.
    if (int r = fs.Rename(Join(dir, kJournalName), Join(dir, kCommitName)))
        return abandon(r);
    RollForward(fs, full);
    progress.Finish();
    {
        std::lock_guard<std::mutex> lock(s_backupMutex);
        for (const auto &b : backups)
            s_backedUp.insert(b.second);
    }
    fs.Remove(Join(dir, kCommitName));
    report(8, nullptr);
    return kPatchOk;
}
