#include "ReleaseManifest.h"

#include <cstring>
#include <set>

#include "LittleEndian.h"
#include "PathRules.h"
#include "patch_result.h"

namespace {

constexpr size_t kEntryFixedSize = 1 + 1 + 2 + 8 + 32;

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
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || n > s.size() - i)
            return false;
        uint32_t cp = n == 1 ? c : (c & (0x7f >> n));
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3f);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n;
    }
    return true;
}

std::string FoldCase(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsZero(const Digest &d)
{
    for (uint8_t b : d)
        if (b != 0)
            return false;
    return true;
}

int ReadEntries(Cursor &r, uint32_t count, ReleaseManifest &m)
{
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
        if (r.Left() < kEntryFixedSize)
            return kPatchCorrupt;
        uint8_t state, reserved;
        uint16_t pathLength;
        r.Le(state);
        r.Le(reserved);
        r.Le(pathLength);
        if (state != kFilePresent && state != kFileAbsent)
            return kPatchCorrupt;
        if (reserved != 0)
            return kPatchCorrupt;
        if (pathLength == 0 || pathLength > kManifestMaxPath)
            return kPatchUnsafePath;
        ManifestEntry e;
        e.state = static_cast<ManifestState>(state);
        e.path.resize(pathLength);
        if (!r.Bytes(&e.path[0], pathLength) || r.Left() < 8 + 32)
            return kPatchCorrupt;
        r.Le(e.size);
        r.Bytes(e.hash.data(), e.hash.size());
        if (e.size > kManifestMaxFileSize)
            return kPatchTooLarge;
        if (e.state == kFileAbsent && (e.size != 0 || !IsZero(e.hash)))
            return kPatchCorrupt;
        if (!IsUtf8(e.path) || !IsSafeEntryPath(e.path))
            return kPatchUnsafePath;
        if (!seen.insert(FoldCase(e.path)).second)
            return kPatchDuplicatePath;
        m.entries.push_back(std::move(e));
    }
    return r.Left() == 0 ? kPatchOk : kPatchCorrupt;
}

int Read(const uint8_t *data, size_t size, ReleaseManifest &m)
{
    if (size < sizeof kManifestMagic || memcmp(data, kManifestMagic, sizeof kManifestMagic) != 0)
        return kPatchNotAPatch;
    if (size < kManifestHeaderSize + kManifestTrailerSize)
        return kPatchTruncated;
    Cursor h(data + sizeof kManifestMagic, kManifestHeaderSize - sizeof kManifestMagic);
    uint16_t version, flags, release, nameLength;
    uint32_t count, bodySize;
    uint64_t reserved;
    h.Le(version);
    h.Le(flags);
    h.Le(release);
    h.Le(nameLength);
    h.Le(count);
    h.Le(bodySize);
    h.Le(reserved);
    if (version != kManifestVersion)
        return kPatchBadVersion;
    if (flags != 0 || reserved != 0)
        return kPatchCorrupt;
    if (count > kManifestMaxEntries || bodySize > kManifestMaxBody || nameLength > kManifestMaxName)
        return kPatchTooLarge;
    const uint64_t expected = uint64_t{kManifestHeaderSize} + bodySize + kManifestTrailerSize;
    if (size < expected)
        return kPatchTruncated;
    if (size > expected)
        return kPatchCorrupt;
    Digest stored;
    memcpy(stored.data(), data + size - kManifestTrailerSize, stored.size());
    if (Sha256Of(data, size - kManifestTrailerSize) != stored)
        return kPatchCorrupt;

    Cursor body(data + kManifestHeaderSize, bodySize);
    m.name.resize(nameLength);
    if (!body.Bytes(&m.name[0], nameLength) || !IsPrintableName(m.name))
        return kPatchCorrupt;
    if (release == 0 || count == 0)
        return kPatchCorrupt;
    m.release = release;
    return ReadEntries(body, count, m);
}

}  // namespace

int ReadReleaseManifest(const uint8_t *data, size_t size, ReleaseManifest &manifest)
{
    manifest = ReleaseManifest();
    int r = data == nullptr ? kPatchNotAPatch : Read(data, size, manifest);
    if (r != kPatchOk)
        manifest = ReleaseManifest();
    return r;
}

std::vector<uint8_t> WriteReleaseManifest(const ReleaseManifest &m)
{
    size_t body = m.name.size();
    for (const ManifestEntry &e : m.entries)
        body += kEntryFixedSize + e.path.size();
    std::vector<uint8_t> out(kManifestMagic, kManifestMagic + sizeof kManifestMagic);
    PutLe<uint16_t>(out, kManifestVersion);
    PutLe<uint16_t>(out, 0);
    PutLe<uint16_t>(out, static_cast<uint16_t>(m.release));
    PutLe<uint16_t>(out, static_cast<uint16_t>(m.name.size()));
    PutLe<uint32_t>(out, static_cast<uint32_t>(m.entries.size()));
    PutLe<uint32_t>(out, static_cast<uint32_t>(body));
    PutLe<uint64_t>(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    for (const ManifestEntry &e : m.entries) {
        PutLe<uint8_t>(out, e.state);
        PutLe<uint8_t>(out, 0);
        PutLe<uint16_t>(out, static_cast<uint16_t>(e.path.size()));
        out.insert(out.end(), e.path.begin(), e.path.end());
        PutLe<uint64_t>(out, e.size);
        out.insert(out.end(), e.hash.begin(), e.hash.end());
    }
    Digest d = Sha256Of(out.data(), out.size());
    out.insert(out.end(), d.begin(), d.end());
    return out;
}
