// libFuzzer target: any bytes, read as a step's journal and as a run's, must
// be refused or read without a fault, and what is read writes back to a
// journal that reads the same. Each input is also tried sealed anew under
// the test key, so that mutations reach the checks behind the seal.
#include <cstdlib>
#include <string>

#include "Journal.h"
#include "JournalText.h"
#include "RunJournal.h"

namespace {

const Digest kKey{};

void ReadAndWriteBack(const std::string &text)
{
    std::string why;
    Journal j, again;
    if (ParseJournal(text, kKey, j, why)) {
        const std::string written = FormatJournal(j, kKey);
        if (!ParseJournal(written, kKey, again, why) || FormatJournal(again, kKey) != written)
            abort();
    }
    RunJournal r, runAgain;
    if (ParseRunJournal(text, kKey, r, why)) {
        const std::string written = FormatRunJournal(r, kKey);
        if (!ParseRunJournal(written, kKey, runAgain, why) || FormatRunJournal(runAgain, kKey) != written)
            abort();
    }
    // Never reads past what it is given.
    Digest seal;
    SealOf(text, seal);
    NamesAnotherKey(text, kKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    ReadAndWriteBack(text);
    size_t end = text.rfind("\nend ");
    if (end != std::string::npos && end + 1 <= kMaxRunJournalBytes)
        ReadAndWriteBack(SealJournal(text.substr(0, end + 1), kKey));
    return 0;
}
