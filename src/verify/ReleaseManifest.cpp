/*
 * Converts release manifests between bytes and ReleaseManifest, and composes a new one from the
 * file lists of several releases. Reading goes from the outside in: magic, header fields, exact
 * size and SHA-256 are settled before the body is parsed, and the body's entries are then checked
 * against the releases named ahead of them. Writing lays out the same fields in the same order and
 * relies on its caller for valid contents. Composing folds equal neighbouring versions of a file
 * into one range of releases, the form that the reader's overlap and coverage checks expect.
 */
#include "ReleaseManifest.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "LittleEndian.h"
#include "NameFold.h"
#include "PathRules.h"
#include "patch_result.h"

namespace {

// The 48 bytes of an entry besides its path: state, reserved, first, last, path length, then size
// and digest after the path. Reader and writer both count with it, so it must change along with
// the layout.
constexpr size_t kEntryFixedSize = 1 + 1 + 2 + 2 + 2 + 8 + 32;

// Printable ASCII without a space at either end. The empty test comes first because front() and
// back() need a character.
bool IsPrintableName(const std::string &name)
{
    if (name.empty() || name.size() > kManifestMaxName || name.front() == ' ' || name.back() == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// Well-formed UTF-8 only: a path must name one file on every system.
bool IsUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes. A
        // continuation byte in lead position matches nothing and yields 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || n > s.size() - i)
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four.
        uint32_t cp = n == 1 ? c : (c & (0x7f >> n));
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3f);
        }
        // The smallest code point each length may encode, indexed by length. It refuses overlong
        // forms: C0 AF decodes to 0x2f, a second spelling of '/', which is below 0x80.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n;
    }
    return true;
}

bool IsZero(const Digest &d)
{
    for (uint8_t b : d)
        if (b != 0)
            return false;
    return true;
}

// The releases a manifest describes, increasing: the earlier ones, then its own.
std::vector<int> Described(const ReleaseManifest &m)
{
    // The result is sorted only if `earlier` is increasing and below `release`; the binary
    // searches over it depend on that.
    std::vector<int> all = m.earlier;
    all.push_back(m.release);
    return all;
}

// Needs `m.release` and `m.earlier` already filled in. Entries are appended as they pass, so after
// a failure `m` holds a partial list, which ReadReleaseManifest discards.
int ReadEntries(Cursor &r, uint32_t count, ReleaseManifest &m)
{
    const std::vector<int> described = Described(m);
    auto isDescribed = [&](int release) { return std::binary_search(described.begin(), described.end(), release); };
    // Each path's releases, first to last: a path is named once per release.
    std::map<std::string, std::vector<std::pair<int, int>>> seen;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t state, reserved;
        uint16_t first, last, pathLength;
        // The size test covers the fixed fields only, so the reads after the variable-length path
        // are checked again.
        if (r.Left() < kEntryFixedSize || !r.Le(state) || !r.Le(reserved) || !r.Le(first) || !r.Le(last) ||
            !r.Le(pathLength))
            return kPatchCorrupt;
        if (state != kFilePresent && state != kFileAbsent)
            return kPatchCorrupt;
        if (reserved != 0)
            return kPatchCorrupt;
        // Both ends must be described releases, not merely lie between two. With releases 3, 5 and
        // 8, the range 3 to 8 is accepted, but one starting at 4 is refused.
        if (!isDescribed(first) || !isDescribed(last) || first > last)
            return kPatchCorrupt;
        if (pathLength == 0 || pathLength > kManifestMaxPath)
            return kPatchUnsafePath;
        ManifestEntry e;
        e.state = static_cast<ManifestState>(state);
        e.first = first;
        e.last = last;
        e.path.resize(pathLength);
        if (!r.Bytes(&e.path[0], pathLength) || !r.Le(e.size) || !r.Bytes(e.hash.data(), e.hash.size()))
            return kPatchCorrupt;
        if (e.size > kManifestMaxFileSize)
            return kPatchTooLarge;
        // `last` needs no test here: it is a described release no lower than `first`, and none is
        // higher than the manifest's own.
        if (e.state == kFileAbsent && (e.size != 0 || !IsZero(e.hash) || first != m.release))
            return kPatchCorrupt;
        if (!IsUtf8(e.path) || !IsSafeEntryPath(e.path))
            return kPatchUnsafePath;
        // At most one range per described release, so this stays short.
        std::vector<std::pair<int, int>> &ranges = seen[FoldName(e.path)];
        // Two closed ranges overlap when each begins no later than the other ends: 3 to 5 and 5 to
        // 8 share release 5, while 3 to 5 and 8 to 8 share none.
        for (const auto &[f, l] : ranges)
            if (first <= l && f <= last)
                return kPatchDuplicatePath;
        ranges.emplace_back(first, last);
        m.entries.push_back(std::move(e));
    }
    if (r.Left() != 0)
        return kPatchCorrupt;
    // A file of an earlier release that the manifest's own release names
    // neither way would go unchecked by the confirmation.
    for (const auto &[path, ranges] : seen)
        if (std::none_of(ranges.begin(), ranges.end(), [&](const auto &x) { return x.second == m.release; }))
            return kPatchCorrupt;
    // Every release it describes has files: an empty one would be any
    // installation that has none of the edition's files.
    std::vector<int> starts(described.size() + 1, 0);
    for (const ManifestEntry &e : m.entries) {
        if (e.state != kFilePresent)
            continue;
        auto at = [&](int release) {
            return static_cast<size_t>(std::lower_bound(described.begin(), described.end(), release) -
                                       described.begin());
        };
        // Marks where a file's range begins and, one past its end, where it stops. With releases
        // 3, 5 and 8, a file held from 3 to 5 adds 1 at index 0 and subtracts 1 at index 2. The
        // extra slot takes the marks of ranges that reach the last release.
        ++starts[at(e.first)];
        --starts[at(e.last) + 1];
    }
    int open = 0;
    // The running sum is the number of present files in release i. If that one file were all, the
    // sums would be 1, 1, 0 and release 8 would be refused as empty.
    for (size_t i = 0; i < described.size(); ++i)
        if ((open += starts[i]) == 0)
            return kPatchCorrupt;
    return kPatchOk;
}

int Read(const uint8_t *data, size_t size, ReleaseManifest &m)
{
    if (size < sizeof kManifestMagic || memcmp(data, kManifestMagic, sizeof kManifestMagic) != 0)
        return kPatchNotAPatch;
    // Also keeps the header cursor and the trailer subtraction below within the data.
    if (size < kManifestHeaderSize + kManifestTrailerSize)
        return kPatchTruncated;
    Cursor h(data + sizeof kManifestMagic, kManifestHeaderSize - sizeof kManifestMagic);
    uint16_t version, flags, release, nameLength, earlierCount;
    uint32_t count, bodySize;
    uint16_t reserved16;
    uint32_t reserved32;
    if (!h.Le(version) || !h.Le(flags) || !h.Le(release) || !h.Le(nameLength) || !h.Le(count) || !h.Le(bodySize) ||
        !h.Le(earlierCount) || !h.Le(reserved16) || !h.Le(reserved32))
        return kPatchTruncated;
    if (version != kManifestVersion)
        return kPatchBadVersion;
    if (flags != 0 || reserved16 != 0 || reserved32 != 0)
        return kPatchCorrupt;
    // Limits come before any allocation or loop that depends on these numbers.
    if (count > kManifestMaxEntries || bodySize > kManifestMaxBody || nameLength > kManifestMaxName ||
        earlierCount > kManifestMaxEarlier)
        return kPatchTooLarge;
    const uint64_t expected = uint64_t{kManifestHeaderSize} + bodySize + kManifestTrailerSize;
    if (size < expected)
        return kPatchTruncated;
    if (size > expected)
        return kPatchCorrupt;
    Digest stored;
    memcpy(stored.data(), data + size - kManifestTrailerSize, stored.size());
    // The digest covers everything before the trailer, header included, so the body is parsed only
    // once its bytes match.
    if (Sha256Of(data, size - kManifestTrailerSize) != stored)
        return kPatchCorrupt;

    Cursor body(data + kManifestHeaderSize, bodySize);
    m.name.resize(nameLength);
    if (!body.Bytes(&m.name[0], nameLength) || !IsPrintableName(m.name))
        return kPatchCorrupt;
    if (release == 0 || count == 0)
        return kPatchCorrupt;
    m.release = release;
    // The earlier releases: increasing, each before the manifest's own.
    for (uint16_t i = 0; i < earlierCount; ++i) {
        uint16_t earlier;
        if (!body.Le(earlier))
            return kPatchCorrupt;
        // Zero is refused because elsewhere it stands for the manifest's own release. Strict
        // increase also rules out duplicates.
        if (earlier == 0 || earlier >= release || (!m.earlier.empty() && earlier <= m.earlier.back()))
            return kPatchCorrupt;
        m.earlier.push_back(earlier);
    }
    return ReadEntries(body, count, m);
}

}  // namespace

int ReadReleaseManifest(const uint8_t *data, size_t size, ReleaseManifest &manifest)
{
    // Cleared first so that nothing from an earlier read survives, and again on failure because
    // Read fills it in step by step.
    manifest = ReleaseManifest();
    int r = data == nullptr ? kPatchNotAPatch : Read(data, size, manifest);
    if (r != kPatchOk)
        manifest = ReleaseManifest();
    return r;
}

bool HoldsFor(const ReleaseManifest &m, const ManifestEntry &e, int release)
{
    // Zeros on either side become the manifest's own release before comparing. In a manifest of
    // release 8, an entry with 0 and 0 holds for 8 alone.
    int r = release == 0 ? m.release : release;
    int first = e.first == 0 ? m.release : e.first, last = e.last == 0 ? m.release : e.last;
    return first <= r && r <= last;
}

size_t ReleaseEntryCount(const ReleaseManifest &m)
{
    return static_cast<size_t>(
        std::count_if(m.entries.begin(), m.entries.end(), [&](const ManifestEntry &e) { return HoldsFor(m, e); }));
}

// Checks no limits: numbers and lengths must already fit the fields they are narrowed to.
std::vector<uint8_t> WriteReleaseManifest(const ReleaseManifest &m)
{
    // For example, an 8-byte name, two earlier releases and one entry with a 10-byte path make 8 +
    // 4 + 58 = 70 bytes.
    size_t body = m.name.size() + 2 * m.earlier.size();
    for (const ManifestEntry &e : m.entries)
        body += kEntryFixedSize + e.path.size();
    std::vector<uint8_t> out(kManifestMagic, kManifestMagic + sizeof kManifestMagic);
    PutLe<uint16_t>(out, kManifestVersion);
    PutLe<uint16_t>(out, 0);
    PutLe<uint16_t>(out, static_cast<uint16_t>(m.release));
    PutLe<uint16_t>(out, static_cast<uint16_t>(m.name.size()));
    PutLe<uint32_t>(out, static_cast<uint32_t>(m.entries.size()));
    PutLe<uint32_t>(out, static_cast<uint32_t>(body));
    PutLe<uint16_t>(out, static_cast<uint16_t>(m.earlier.size()));
    PutLe<uint16_t>(out, 0);
    PutLe<uint32_t>(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    for (int earlier : m.earlier)
        PutLe<uint16_t>(out, static_cast<uint16_t>(earlier));
    for (const ManifestEntry &e : m.entries) {
        PutLe<uint8_t>(out, e.state);
        PutLe<uint8_t>(out, 0);
        // A zero is written out as the actual release number, since the reader accepts only
        // described releases.
        PutLe<uint16_t>(out, static_cast<uint16_t>(e.first == 0 ? m.release : e.first));
        PutLe<uint16_t>(out, static_cast<uint16_t>(e.last == 0 ? m.release : e.last));
        PutLe<uint16_t>(out, static_cast<uint16_t>(e.path.size()));
        out.insert(out.end(), e.path.begin(), e.path.end());
        PutLe<uint64_t>(out, e.size);
        out.insert(out.end(), e.hash.begin(), e.hash.end());
    }
    // Taken last, over exactly the bytes the reader will hash.
    Digest d = Sha256Of(out.data(), out.size());
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

std::string ReleaseNameClash(const std::vector<ManifestEntry> &files)
{
    std::vector<std::string> names;
    for (const ManifestEntry &e : files)
        names.push_back(e.path);
    size_t a, b;
    // `a` and `b` are used only once a clash has been reported.
    switch (FindPathClash(names, a, b)) {
    case PathClash::kNone: return std::string();
    case PathClash::kOneName: return names[a] + " and " + names[b] + " differ only in letter case: one file on Windows";
    case PathClash::kOneFolder:
        return names[a] + " and " + names[b] + " spell one folder in two letter cases: one folder on Windows";
    case PathClash::kFileAsFolder: break;
    }
    return names[a] + " and " + names[b] + ": a file where the other needs a folder of that name on Windows";
}

// Expects `release` to be the highest key of `files`, since it is placed last in the described
// releases.
ReleaseManifest ComposeReleaseManifest(const std::string &name, int release,
                                       const std::map<int, std::vector<ManifestEntry>> &files)
{
    ReleaseManifest m;
    m.name = name;
    m.release = release;
    for (const auto &[r, list] : files)
        if (r != release)
            m.earlier.push_back(r);
    const std::vector<int> described = Described(m);
    // Each path (without regard to case), release by release.
    std::map<std::string, std::map<int, std::vector<const ManifestEntry *>>> byPath;
    // Holds pointers into `files`, which stays unchanged throughout.
    for (const auto &[r, list] : files)
        for (const ManifestEntry &f : list)
            byPath[FoldName(f.path)][r].push_back(&f);
    // The exact spelling counts too, so a file renamed only in letter case starts a new entry.
    auto same = [](const ManifestEntry &a, const ManifestEntry &b) {
        return a.path == b.path && a.size == b.size && a.hash == b.hash;
    };
    for (const auto &[folded, versions] : byPath) {
        ManifestEntry run;
        bool open = false;
        auto close = [&] {
            if (open)
                m.entries.push_back(run);
            open = false;
        };
        const ManifestEntry *latest = nullptr;
        // Extends a run while the file stays the same. Equal in 3 and 5 but changed in 8, it gives
        // the entries 3 to 5 and 8 to 8.
        for (int r : described) {
            auto it = versions.find(r);
            if (it == versions.end()) {
                // A gap ends the run: a file in 3 and 8 but not in 5 needs two entries, as one
                // range would claim it for 5.
                close();
                continue;
            }
            // Two files of one release by one name: each its own entry, for
            // the reader to refuse.
            if (it->second.size() != 1) {
                close();
                for (const ManifestEntry *f : it->second) {
                    ManifestEntry e = *f;
                    e.state = kFilePresent;
                    e.first = e.last = r;
                    m.entries.push_back(e);
                }
                continue;
            }
            const ManifestEntry &f = *it->second.front();
            latest = &f;
            if (open && same(run, f)) {
                run.last = r;
                continue;
            }
            close();
            run = f;
            run.state = kFilePresent;
            run.first = run.last = r;
            open = true;
        }
        close();
        // Size and digest keep their zero defaults, as the reader demands of an absent file. A
        // file last seen in 5 thus gets an absent entry for 8, spelled as in `latest`.
        if (!versions.count(release) && latest != nullptr) {
            ManifestEntry gone;
            gone.state = kFileAbsent;
            gone.path = latest->path;
            gone.first = gone.last = release;
            m.entries.push_back(gone);
        }
    }
    return m;
}
