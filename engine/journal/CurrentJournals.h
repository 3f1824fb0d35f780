// Which journals of a folder are the ones to act on. A journal in the folder
// proves only that this engine wrote it, some time, for some folder: anyone
// who can write there can keep a copy and put it back later. So, beside the
// key, where no one else can write, the engine keeps for each folder a
// record of the journals it wrote last and has not finished, each named by
// its seal (the HMAC on its end line, which covers its random id), with how
// far it got. A journal is acted on only when the record names it; the
// record changes before the journal it names does, and a journal that has
// ended is dropped from it only after the journal is gone.
#pragma once

#include <string>

#include "Sha256.h"
#include "TreeContext.h"

enum class JournalPhase {
    None,  // nothing of the kind is open
    Open,  // written; what it lists may be under way (rolled back, or undone, after a crash)
    Done,  // a step committed, or a run committed: only finishing remains
};

struct CurrentJournal {
    JournalPhase phase = JournalPhase::None;
    Digest seal{};
    bool Names(const Digest &s) const { return phase != JournalPhase::None && s == seal; }
};

struct CurrentJournals {
    CurrentJournal step;
    CurrentJournal run;
};

// The record of the folder of `ctx.tree`; none yet reads as both None.
int ReadCurrentJournals(TreeContext &ctx, CurrentJournals &current);
// Replaces it, durably; both None removes it.
int WriteCurrentJournals(TreeContext &ctx, const CurrentJournals &current);

// The same for one of the two, the other as recorded.
int SetCurrentStep(TreeContext &ctx, JournalPhase phase, const Digest &seal = Digest{});
int SetCurrentRun(TreeContext &ctx, JournalPhase phase, const Digest &seal = Digest{});

// The identity of the folder of `ctx.tree`, for the journals' head.
int FolderIdentity(TreeContext &ctx, std::string &id);
