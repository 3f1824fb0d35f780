/*
 * Turns a step's journal into sealed text and back. The text is a magic, head lines, a step line,
 * an optional backupdir line, then an entry line for each file or folder, some followed by from or
 * keep lines, and last an end line with an HMAC over all before it. ParseJournal proves that HMAC
 * before it reads the content, then checks each path and the way lines refer to one another. What
 * FormatJournal writes, ParseJournal and the two size functions must match.
 */
#include "Journal.h"

#include <cstring>
#include <map>
#include <set>

#include "JournalKey.h"
#include "JournalText.h"
#include "NameFold.h"
#include "PathRules.h"

namespace {

const char kMagic[] = "VTJ4\n";

// Writing, reading and the size sums all take the words from here. A changed word makes journals
// already on disk unreadable.
const char *KindWord(JournalKind kind)
{
    switch (kind) {
    case JournalKind::MakeDir: return "dir";
    case JournalKind::Add: return "add";
    case JournalKind::Replace: return "replace";
    case JournalKind::Delete: return "delete";
    case JournalKind::Backup: return "backup";
    case JournalKind::RemoveDir: return "rmdir";
    }
    return "";
}

bool HasOldVersion(JournalKind kind)
{
    return kind == JournalKind::Replace || kind == JournalKind::Delete || kind == JournalKind::Backup;
}

// One line without its '\n'.
bool ParseLine(const std::string &line, JournalLine &out, std::string &why)
{
    size_t sp = line.find(' ');
    if (sp == std::string::npos) {
        why = "a line without a path";
        return false;
    }
    const std::string word = line.substr(0, sp);
    std::string rest = line.substr(sp + 1);
    // A kind left out of this list can be written but not read back: its line is refused as
    // unknown.
    static const JournalKind kinds[] = {JournalKind::MakeDir, JournalKind::Add, JournalKind::Replace,
                                        JournalKind::Delete, JournalKind::Backup, JournalKind::RemoveDir};
    bool known = false;
    for (JournalKind k : kinds)
        if (word == KindWord(k)) {
            out.kind = k;
            known = true;
        }
    if (!known) {
        why = "an unknown line \"" + word + "\"";
        return false;
    }
    // The order is fixed: new version, old version, path. Each ParseVersion cuts its part off the
    // front of `rest`, so a replace line goes through both and what remains is the path, spaces
    // included.
    if (out.kind == JournalKind::Add || out.kind == JournalKind::Replace) {
        if (!ParseVersion(rest, out.newSize, out.newHash)) {
            why = "a damaged " + word + " line";
            return false;
        }
    }
    if (HasOldVersion(out.kind) && !ParseVersion(rest, out.oldSize, out.oldHash)) {
        why = "a damaged " + word + " line";
        return false;
    }
    if (!IsSafeEntryPath(rest)) {
        why = BadPathReason(rest);
        return false;
    }
    out.path = rest;
    return true;
}

}  // namespace

std::string BadPathReason(const std::string &path)
{
    return "a path that is not inside the directory or not allowed: \"" + path.substr(0, 80) + "\"";
}

bool ParseVersion(std::string &rest, uint64_t &size, Digest &hash)
{
    size_t a = rest.find(' ');
    // With no first space `b` becomes npos as well, so one test covers both. From "12 <64 hex> a
    // b.txt", `rest` becomes "a b.txt"; on failure it is left as it was.
    size_t b = a == std::string::npos ? a : rest.find(' ', a + 1);
    if (b == std::string::npos || !ParseDecimal(rest.substr(0, a), kMaxVersionSize, size) || !ParseHex(rest.substr(a + 1, b - a - 1), hash))
        return false;
    rest = rest.substr(b + 1);
    return true;
}

bool CheckJournalFrame(const std::string &text, const std::string &magic, const Digest &key, size_t &endLine,
                       std::string &why)
{
    if (text.compare(0, magic.size(), magic) != 0) {
        why = "not a journal of this engine";
        return false;
    }
    const size_t magicSize = magic.size();
    // The least that can follow the magic is an end line: "end ", 64 hex digits and a newline, 69
    // bytes.
    if (text.size() < magicSize + 4 + 64 + 1 || text.back() != '\n') {
        why = "cut short";
        return false;
    }
    // The checksum line comes first: a journal cut short or altered is
    // refused before any of its lines is believed.
    endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string::npos || endLine + 1 < magicSize || text.compare(endLine + 1, 4, "end ") != 0) {
        why = "cut short";
        return false;
    }
    Digest sum;
    // The hex runs from after "end " to before the last newline: with endLine 100 and 170 bytes in
    // all, 170 - 100 - 6 = 64 digits. The HMAC covers the text up to and including the newline at
    // endLine, just what SealJournal hashed.
    if (!ParseHex(text.substr(endLine + 5, text.size() - endLine - 6), sum) ||
        sum != HmacSha256(key, text.data(), endLine + 1)) {
        why = "not written by this engine on this machine (its authentication does not match)";
        return false;
    }
    return true;
}

std::string SealJournal(std::string text, const Digest &key)
{
    return text + "end " + Hex(HmacSha256(key, text.data(), text.size())) + "\n";
}

std::string FormatJournal(const Journal &journal, const Digest &key)
{
    std::string text = kMagic;
    text += FormatJournalHead(journal.head);
    text += "step " + Hex(journal.step) + "\n";
    // The usual name is left out of the text; on reading, a journal without this line keeps the
    // value a new Journal starts with.
    if (journal.backupDir != "backup")
        text += "backupdir " + journal.backupDir + "\n";
    for (const JournalLine &l : journal.lines) {
        text += KindWord(l.kind);
        text += ' ';
        if (l.kind == JournalKind::Add || l.kind == JournalKind::Replace)
            text += std::to_string(l.newSize) + " " + Hex(l.newHash) + " ";
        if (HasOldVersion(l.kind))
            text += std::to_string(l.oldSize) + " " + Hex(l.oldHash) + " ";
        text += l.path + "\n";
        // The from line has to come straight after its entry, before any keep line, or
        // ParseJournal refuses it.
        if (!l.from.empty())
            text += "from " + l.from + "\n";
        if (l.keep)
            text += "keep " + l.path + "\n";
    }
    return SealJournal(text, key);
}

uint64_t JournalHeadBytesAtMost(const std::string &backupDir)
{
    constexpr uint64_t kHex = 64;
    // key, folder and id lines: 16 hex digits, an identity of at most 64, 32.
    constexpr uint64_t kHead = (4 + 16 + 1) + (7 + 64 + 1) + (3 + 32 + 1);
    // The backupdir line is counted even when it would be left out. For "backup" the sum is 5 +
    // 129 + 70 + 17 + 69 = 290 bytes.
    return (sizeof kMagic - 1) + kHead + (5 + kHex + 1) + (10 + backupDir.size() + 1) + (4 + kHex + 1);
}

uint64_t JournalLineBytesAtMost(JournalKind kind, size_t pathSize, bool keep)
{
    // A size is at most 2^40: 13 digits.
    constexpr uint64_t kVersion = 13 + 1 + 64 + 1;
    // A replace line with a path of 10 bytes and a keep line comes to 19 + 79 + 79 + 16 = 193
    // bytes.
    uint64_t bytes = std::strlen(KindWord(kind)) + 1 + pathSize + 1;
    if (kind == JournalKind::Add || kind == JournalKind::Replace)
        bytes += kVersion;
    if (HasOldVersion(kind))
        bytes += kVersion;
    if (keep)
        bytes += 5 + pathSize + 1;
    return bytes;
}

bool ParseJournal(const std::string &text, const Digest &key, Journal &journal, std::string &why)
{
    // Lines are added as they are read, so after a false return `journal` may be partly filled and
    // must not be used.
    journal = Journal();
    // Tested before the HMAC, so that an oversized file is not hashed at all.
    if (text.size() > kMaxJournalBytes) {
        why = "larger than any step can need";
        return false;
    }
    size_t endLine;
    if (!CheckJournalFrame(text, kMagic, key, endLine, why))
        return false;
    size_t at = sizeof kMagic - 1;
    if (!ParseJournalHead(text, at, journal.head, why) || at > endLine) {
        why = "no key, folder and id lines";
        return false;
    }
    size_t nl = text.find('\n', at);
    // A missing newline gives npos, which is also greater than endLine. `nl` may equal endLine
    // when the step has no entries.
    if (nl > endLine || text.compare(at, 5, "step ") != 0 || !ParseHex(text.substr(at + 5, nl - at - 5), journal.step)) {
        why = "no step line";
        return false;
    }
    if (nl < endLine && text.compare(nl + 1, 10, "backupdir ") == 0) {
        at = nl + 1;
        nl = text.find('\n', at);
        journal.backupDir = text.substr(at + 10, nl - at - 10);
        if (!IsSafeEntryPath(journal.backupDir) || journal.backupDir.find('/') != std::string::npos) {
            why = BadPathReason(journal.backupDir);
            return false;
        }
    }
    std::set<std::string> files, dirs;
    std::map<std::string, size_t> entries;  // folded path -> its line
    bool fromMayFollow = false;
    for (at = nl + 1; at <= endLine && nl != endLine; at = nl + 1) {
        nl = text.find('\n', at);
        const std::string raw = text.substr(at, nl - at);
        // Taken before the flag is cleared, so only the line directly after a replace or delete
        // can be its from line. The flag is set only once an entry is pushed, so back() has one to
        // return.
        const bool afterEntry = fromMayFollow;
        fromMayFollow = false;
        if (raw.compare(0, 5, "from ") == 0) {
            JournalLine *target = afterEntry ? &journal.lines.back() : nullptr;
            const std::string from = raw.substr(5);
            if (target == nullptr || !IsSafeEntryPath(from) || from == target->path ||
                FoldName(from) != FoldName(target->path)) {
                why = "a from line for no file the step replaces or deletes in other letter case";
                return false;
            }
            target->from = from;
            continue;
        }
        if (raw.compare(0, 5, "keep ") == 0) {
            // The lookup folds the name, but the path must then match letter for letter. A second
            // keep line for the same file is refused.
            auto it = entries.find(FoldName(raw.substr(5)));
            JournalLine *target = it == entries.end() ? nullptr : &journal.lines[it->second];
            if (target == nullptr || target->path != raw.substr(5) || target->keep ||
                (target->kind != JournalKind::Replace && target->kind != JournalKind::Delete)) {
                why = "a keep line for no file the step replaces or deletes";
                return false;
            }
            target->keep = true;
            continue;
        }
        JournalLine line;
        if (!ParseLine(raw, line, why))
            return false;
        // The prefixes keep the kinds apart: a file may have both a backup line and a replace
        // line, and a folder both a dir and an rmdir line, but no two lines of one kind may name
        // the same folded path. Add, replace and delete share one form, so a file gets only one of
        // them.
        bool fresh = line.kind == JournalKind::MakeDir     ? dirs.insert(FoldName(line.path)).second
                     : line.kind == JournalKind::RemoveDir ? dirs.insert("r:" + FoldName(line.path)).second
                     : line.kind == JournalKind::Backup    ? files.insert("b:" + FoldName(line.path)).second
                                                           : files.insert(FoldName(line.path)).second;
        if (!fresh) {
            why = "a path named twice: \"" + line.path.substr(0, 80) + "\"";
            return false;
        }
        // The index is taken before the push, so it is that of the new line. An index stays right
        // when the vector grows, where a pointer would not.
        if (line.kind != JournalKind::MakeDir && line.kind != JournalKind::Backup && line.kind != JournalKind::RemoveDir)
            entries[FoldName(line.path)] = journal.lines.size();
        fromMayFollow = line.kind == JournalKind::Replace || line.kind == JournalKind::Delete;
        journal.lines.push_back(std::move(line));
    }
    return true;
}
