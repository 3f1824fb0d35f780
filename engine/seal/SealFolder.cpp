/*
 * Seals a folder and checks a folder against its seal. Both directions share ListFolder, which
 * leaves the seal file out, and HashFile, which measures the content. Sealing turns the listing
 * into a SealList, has it written as text, signed and saved; checking reads the seal first and
 * looks at the folder only once the seal is accepted. Differences between files are gathered as
 * problems, while a bad seal or an unlistable folder ends the check at once.
 */
#include "SealFolder.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "SealCheck.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Size and SHA-256 of a whole file, read in large pieces.
bool HashFile(const fs::path &path, uint64_t &size, Digest &digest)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    Sha256 h;
    std::vector<char> buffer(1 << 20);
    size = 0;
    // The last read usually comes up short and sets the fail bit, so its bytes are taken by
    // gcount() before the loop tests the stream. A file of 1.5 MiB gives 1048576 bytes, then
    // 524288.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize n = in.gcount();
        if (n > 0) {
            h.Update(buffer.data(), static_cast<size_t>(n));
            size += static_cast<uint64_t>(n);
        }
    }
    // End of file also sets the fail bit, so only bad() tells a read error from the normal end.
    if (in.bad())
        return false;
    digest = h.Final();
    return true;
}

// The names in `dir` but the seal's, and whether each is a regular file.
bool ListFolder(const std::string &dir, std::vector<std::pair<std::string, bool>> &names, std::string &error)
{
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir), ec), end;
    if (ec) {
        error = "cannot list " + dir;
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error = "cannot list " + dir;
            return false;
        }
        std::string name = it->path().filename().string();
        // A seal cannot list its own hash; leaving it out also lets an already sealed folder be
        // sealed again.
        if (name == kSealFileName)
            continue;
        names.emplace_back(name, it->is_regular_file(ec) && !it->is_symlink(ec));
    }
    return true;
}

}  // namespace

int ReadBoundedFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> &bytes)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in)
        return kPatchFileUnreadable;
    // One byte more than allowed is asked for, so an oversized file shows itself without being
    // read whole: with a limit of 65536, a count of 65537 means too large.
    bytes.assign(maxBytes + 1, 0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        return kPatchFileUnreadable;
    size_t n = static_cast<size_t>(in.gcount());
    if (n > maxBytes)
        return kPatchTooLarge;
    bytes.resize(n);
    return kPatchOk;
}

int SealFolder(const std::string &dir, const std::string &release, const SealPrivateKey &privateKey,
               std::string &error)
{
    std::vector<std::pair<std::string, bool>> names;
    if (!ListFolder(dir, names, error))
        return kPatchFileUnreadable;
    SealList list;
    list.release = release;
    for (const auto &n : names) {
        // One unfit entry refuses the whole folder; skipping it would leave a file that the check
        // later reports as added.
        if (!n.second || !IsSealName(n.first)) {
            error = n.first + ": a release holds only files with plain names (A-Z a-z 0-9 . _ -)";
            return kPatchSealDamaged;
        }
        SealEntry e;
        e.name = n.first;
        if (!HashFile(fs::path(dir) / n.first, e.size, e.sha256)) {
            error = "cannot read " + n.first;
            return kPatchFileUnreadable;
        }
        list.files.push_back(e);
    }
    std::string body;
    if (int r = SealBody(list, body)) {
        error = r == kPatchTooLarge ? "the release is beyond the seal's bounds"
                                    : "the release name or a file name cannot stand in a seal";
        return r;
    }
    SealSignature signature;
    if (!SignSealBody(privateKey, body, signature)) {
        error = "the seal could not be signed";
        return kPatchInternalError;
    }
    std::ofstream out(fs::path(dir) / kSealFileName, std::ios::binary | std::ios::trunc);
    out << SealText(body, signature);
    // Closing flushes the buffered text, so a failed write shows in the stream state tested next.
    out.close();
    if (!out) {
        error = "cannot write " + (fs::path(dir) / kSealFileName).string();
        return kPatchIoError;
    }
    return kPatchOk;
}

SealFolderCheck CheckSealedFolder(const std::string &dir, const SealPublicKey &publicKey, const std::string &release)
{
    SealFolderCheck c;
    std::vector<uint8_t> bytes;
    c.result = ReadBoundedFile((fs::path(dir) / kSealFileName).string(), kSealMaxBytes, bytes);
    // No seal that parses is longer than kSealMaxBytes, so an oversized one counts as damaged.
    if (c.result == kPatchTooLarge)
        c.result = kPatchSealDamaged;
    ParsedSeal seal;
    if (c.result == kPatchOk)
        c.result = AcceptSeal(bytes.data(), bytes.size(), publicKey, release, seal);
    if (c.result != kPatchOk)
        return c;
    // Filled in only from an accepted seal; on an earlier return the release stays empty and the
    // count 0.
    c.release = seal.list.release;
    c.files = seal.list.files.size();
    std::vector<std::pair<std::string, bool>> names;
    std::string error;
    if (!ListFolder(dir, names, error)) {
        c.result = kPatchFileUnreadable;
        return c;
    }
    // Names are compared exactly: a file "A.txt" where the seal lists "a.txt" is reported twice,
    // as added and as missing.
    std::set<std::string> present;
    for (const auto &n : names) {
        present.insert(n.first);
        if (FindSealed(seal.list, n.first) == nullptr)
            c.problems.push_back({n.first, SealProblemKind::kAdded});
    }
    for (const SealEntry &e : seal.list.files) {
        uint64_t size = 0;
        Digest digest{};
        if (present.count(e.name) == 0)
            c.problems.push_back({e.name, SealProblemKind::kMissing});
        else if (!HashFile(fs::path(dir) / e.name, size, digest) ||
                 MatchSealed(seal.list, e.name, size, digest) != kPatchOk)
            c.problems.push_back({e.name, SealProblemKind::kChanged});
    }
    if (!c.problems.empty())
        c.result = kPatchNotAsSealed;
    return c;
}
