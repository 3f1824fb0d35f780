// The journal of a run: several steps applied to one directory as one
// update, which is kept whole or put back whole. Written whole (and flushed)
// before each step changes anything; text, one line each:
//
//   VTR3
//   key <id> / folder <identity> / id <random>   what binds it (JournalText.h)
//   backupdir <name>               the folder the run's backup copies go to
//   dir <path>                     a directory a step of the run makes
//   gone <path>                    a directory that was there before the run,
//                                  which a step of the run removes when its
//                                  deletes leave it empty; undoing the run
//                                  makes it again, committing the run removes
//                                  it when it holds nothing
//   kept <size> <hash> <path>      the file as it was before the run; kept as
//                                  NAME.vtrun~ from the step that first
//                                  replaces or deletes it
//   absent <path>                  nothing was at the path before the run
//   new <path>                     the same, met first by a step that backs up:
//                                  no copy of it goes to the backup folder,
//                                  which holds the files as they were before
//   wrote <size> <hash> <path>     a version a step of the run puts there
//   backup <size> <hash> <path>    <backupdir>/<path>, a copy of that version
//   end <HMAC-SHA-256 of every byte before this line, as a step's journal>
//
// Paths obey the rules of a patch's paths. Each path has one kept or absent
// line before any wrote line of it; dir, gone and backup lines name a path
// once, and no directory has both a dir and a gone line.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "JournalText.h"
#include "Sha256.h"

struct RunVersion {
    uint64_t size = 0;
    Digest hash{};
};

struct RunFile {
    std::string path;
    bool existed = false;            // kept; otherwise absent
    bool addedInBackup = false;      // absent, met first by a step that backs up
    RunVersion before;               // when it existed
    std::vector<RunVersion> wrote;   // what the run's steps put there
    bool backedUp = false;
    RunVersion backup;
};

struct RunJournal {
    JournalHead head;                // the same for every writing of one run
    std::string backupDir;           // empty until a step backs up
    std::vector<std::string> dirs;   // outermost first
    std::vector<std::string> gone;   // innermost first, step by step
    std::deque<RunFile> files;       // in the order the run met them

    // By name, folded as Windows compares names (FoldName).
    RunFile *Find(const std::string &path);
    const RunFile *Find(const std::string &path) const;
    RunFile &Add(const RunFile &file);

private:
    std::map<std::string, size_t> m_index;  // folded path -> files
};

// A run touches at most what its steps list; this bounds the journal of a
// run of twenty large steps.
constexpr uint64_t kMaxRunJournalBytes = 64u << 20;

std::string FormatRunJournal(const RunJournal &run, const Digest &key);
// Reads a run journal as strictly as a step's; `why` says what is wrong.
bool ParseRunJournal(const std::string &text, const Digest &key, RunJournal &run, std::string &why);
