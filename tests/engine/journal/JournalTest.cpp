#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Journal.h"
#include "RunJournal.h"

namespace {

size_t Formatted(const Journal &journal) { return FormatJournal(journal, Digest{}).size(); }

// The longest head a journal can have: a folder's identity of 64 characters.
JournalHead LongestHead() { return {std::string(16, 'a'), std::string(64, 'f'), std::string(32, '0')}; }

}  // namespace

// A step refuses a journal that could pass its bound from these figures before
// it makes any line: they may never fall short of what is written, and are
// exact for the longest of each.
TEST(JournalTest, WhatAStepReckonsIsTheMostEachPartOfItsJournalTakes)
{
    for (const char *dir : {"backup", "backup (99)"}) {
        Journal j;
        j.head = LongestHead();
        j.backupDir = dir;
        const size_t head = Formatted(j);
        EXPECT_LE(head, JournalHeadBytesAtMost(dir)) << dir;
        if (j.backupDir != "backup") {
            EXPECT_EQ(head, JournalHeadBytesAtMost(dir)) << dir;
        }
    }
    struct Case {
        JournalKind kind;
        bool keep;
    };
    const Case cases[] = {{JournalKind::MakeDir, false}, {JournalKind::Add, false},    {JournalKind::Replace, false},
                          {JournalKind::Replace, true},  {JournalKind::Delete, false}, {JournalKind::Delete, true},
                          {JournalKind::Backup, false},  {JournalKind::RemoveDir, false}};
    for (const Case &c : cases)
        for (uint64_t size : {uint64_t{0}, uint64_t{1} << 40})
            for (size_t pathSize : {size_t{1}, size_t{248}}) {
                Journal empty, one;
                empty.head = one.head = LongestHead();
                JournalLine line;
                line.kind = c.kind;
                line.path = std::string(pathSize, 'a');
                line.newSize = size;
                line.oldSize = size;
                line.keep = c.keep;
                one.lines.push_back(line);
                const size_t written = Formatted(one) - Formatted(empty);
                const uint64_t reckoned = JournalLineBytesAtMost(c.kind, pathSize, c.keep);
                const bool longest = size != 0 || c.kind == JournalKind::MakeDir || c.kind == JournalKind::RemoveDir;
                if (longest) {
                    EXPECT_EQ(written, reckoned) << static_cast<int>(c.kind) << " keep " << c.keep << " path " << pathSize;
                } else {
                    EXPECT_LE(written, reckoned) << static_cast<int>(c.kind) << " path " << pathSize;
                }
            }
}

namespace {

std::vector<std::pair<std::string, std::string>> FilesIn(const char *dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        files.emplace_back(e.path().filename().string(),
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    return files;
}

}  // namespace

// Every journal of the bad folder is refused by both readers, though each is
// sealed under the key it is read with; every one of the fuzz corpus is read
// by one of them.
TEST(JournalTest, TheBadJournalsAreRefusedAndTheCorpusRead)
{
    const Digest key{};
    std::string why;
    const auto bad = FilesIn(VANTRELL_BAD_JOURNAL_DIR), good = FilesIn(VANTRELL_JOURNAL_CORPUS_DIR);
    ASSERT_GE(bad.size(), 10u);
    ASSERT_GE(good.size(), 4u);
    for (const auto &[name, text] : bad) {
        Journal j;
        RunJournal r;
        EXPECT_FALSE(ParseJournal(text, key, j, why)) << name;
        EXPECT_FALSE(ParseRunJournal(text, key, r, why)) << name;
    }
    for (const auto &[name, text] : good) {
        Journal j;
        RunJournal r;
        EXPECT_TRUE(ParseJournal(text, key, j, why) || ParseRunJournal(text, key, r, why)) << name << ": " << why;
    }
}
