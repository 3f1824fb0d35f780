/*
 * Turns a run's record into sealed text and back, with an index by folded path to find its files.
 * The writer puts each file's state line before the lines that refer to it, and the reader relies
 * on that order, refusing a wrote or backup line for a file not yet named. The seal is checked
 * before any line is read into the run.
 */
#include "RunJournal.h"

#include <map>
#include <set>

#include "JournalText.h"
#include "NameFold.h"
#include "PathRules.h"

namespace {

const char kMagic[] = "VTR3\n";

std::string Version(const RunVersion &v) { return std::to_string(v.size) + " " + Hex(v.hash) + " "; }

}  // namespace

RunFile *RunJournal::Find(const std::string &path)
{
    // The index holds positions, not pointers, because `files` may move when it grows; a pointer
    // returned here must not be used after an Add.
    auto it = m_index.find(FoldName(path));
    return it == m_index.end() ? nullptr : &files[it->second];
}

const RunFile *RunJournal::Find(const std::string &path) const { return const_cast<RunJournal *>(this)->Find(path); }

// The path must not be indexed yet: a second Add of it would point the index at the new entry and
// leave the old one in `files`. The parser calls Find first for this reason.
RunFile &RunJournal::Add(const RunFile &file)
{
    m_index[FoldName(file.path)] = files.size();
    files.push_back(file);
    return files.back();
}

std::string FormatRunJournal(const RunJournal &run, const Digest &key)
{
    std::string text = kMagic;
    text += FormatJournalHead(run.head);
    // Has to come first, since the parser takes this line only right after the head.
    if (!run.backupDir.empty())
        text += "backupdir " + run.backupDir + "\n";
    for (const std::string &d : run.dirs)
        text += "dir " + d + "\n";
    for (const std::string &d : run.gone)
        text += "gone " + d + "\n";
    // One state line for each file: "kept" with size and hash when it existed before, otherwise
    // "new" or "absent" with the path alone.
    for (const RunFile &f : run.files)
        text += f.existed ? "kept " + Version(f.before) + f.path + "\n"
                          : (f.addedInBackup ? "new " : "absent ") + f.path + "\n";
    for (const RunFile &f : run.files)
        for (const RunVersion &v : f.wrote)
            text += "wrote " + Version(v) + f.path + "\n";
    for (const RunFile &f : run.files)
        if (f.backedUp)
            text += "backup " + Version(f.backup) + f.path + "\n";
    return SealJournal(text, key);
}

bool ParseRunJournal(const std::string &text, const Digest &key, RunJournal &run, std::string &why)
{
    // Starts from an empty run; after a refusal it may hold the lines read so far, so only a true
    // result makes it usable.
    run = RunJournal();
    if (text.size() > kMaxRunJournalBytes) {
        why = "larger than any update can need";
        return false;
    }
    size_t endLine;
    if (!CheckJournalFrame(text, kMagic, key, endLine, why))
        return false;
    size_t first = sizeof kMagic - 1;
    // With nothing after the head, `first` is exactly endLine + 1 and the loop below does not run;
    // anything further would reach into the end line.
    if (!ParseJournalHead(text, first, run.head, why) || first > endLine + 1) {
        why = "no key, folder and id lines";
        return false;
    }
    // Shared by the dir and gone lines, so a directory cannot be in both lists, nor twice in one
    // under names that fold alike.
    std::set<std::string> dirs;
    for (size_t at = first, nl; at <= endLine; at = nl + 1) {
        nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        size_t sp = line.find(' ');
        const std::string word = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        RunVersion v;
        bool versioned = word == "kept" || word == "wrote" || word == "backup";
        // ParseVersion takes the size and hash off `rest`, which leaves the bare path for the
        // checks below.
        if (sp == std::string::npos || (versioned && !ParseVersion(rest, v.size, v.hash))) {
            why = "a damaged \"" + word.substr(0, 20) + "\" line";
            return false;
        }
        if (!IsSafeEntryPath(rest)) {
            why = BadPathReason(rest);
            return false;
        }
        RunFile *file = run.Find(rest);
        if (word == "backupdir") {
            // Being tied to the first position also rules out a second backupdir line; the name
            // must be a single component.
            if (at != first || rest.find('/') != std::string::npos) {
                why = "a backupdir line out of place";
                return false;
            }
            run.backupDir = rest;
        } else if (word == "dir") {
            if (!dirs.insert(FoldName(rest)).second) {
                why = "a directory named twice: \"" + rest.substr(0, 80) + "\"";
                return false;
            }
            run.dirs.push_back(rest);
        } else if (word == "gone") {
            if (!dirs.insert(FoldName(rest)).second) {
                why = "a directory named twice: \"" + rest.substr(0, 80) + "\"";
                return false;
            }
            run.gone.push_back(rest);
        } else if (word == "kept" || word == "absent" || word == "new") {
            if (file != nullptr) {
                why = "a path named twice: \"" + rest.substr(0, 80) + "\"";
                return false;
            }
            RunFile f;
            f.path = rest;
            f.existed = word == "kept";
            f.addedInBackup = word == "new";
            f.before = v;
            run.Add(f);
        } else if (word == "wrote" && file != nullptr && file->path == rest) {
            // The lookup is folded but the spelling must match exactly. Several versions may
            // follow for one file, kept in the order written.
            file->wrote.push_back(v);
        } else if (word == "backup" && file != nullptr && file->path == rest && !file->backedUp &&
                   !run.backupDir.empty()) {
            // At most one backup for each file, and only when a backupdir line came before.
            file->backedUp = true;
            file->backup = v;
        } else {
            why = "an unknown or misplaced line \"" + word.substr(0, 20) + "\"";
            return false;
        }
        if (nl == endLine)
            break;
    }
    return true;
}
