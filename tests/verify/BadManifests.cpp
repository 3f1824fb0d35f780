#include "BadManifests.h"

#include <cstring>

#include "patch_result.h"

ManifestEntry Present(const std::string &path, const std::string &content)
{
    ManifestEntry e;
    e.path = path;
    e.size = content.size();
    e.hash = Sha256Of(content.data(), content.size());
    return e;
}

ManifestEntry Absent(const std::string &path)
{
    ManifestEntry e;
    e.state = kFileAbsent;
    e.path = path;
    return e;
}

namespace {

std::vector<uint8_t> With(std::vector<ManifestEntry> entries)
{
    ReleaseManifest m = SampleManifest();
    m.entries = std::move(entries);
    return WriteReleaseManifest(m);
}

// A new checksum, so that only the change under test is wrong.
std::vector<uint8_t> Resigned(std::vector<uint8_t> p)
{
    Digest d = Sha256Of(p.data(), p.size() - kManifestTrailerSize);
    memcpy(p.data() + p.size() - kManifestTrailerSize, d.data(), d.size());
    return p;
}

void PutLe(std::vector<uint8_t> &p, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

ReleaseManifest SampleManifest()
{
    ReleaseManifest m;
    m.release = 8;
    m.name = "Vantrell";
    m.entries = {Present("vido32.exe", "program 8"), Present("help/vido.hlp", "help 8"), Absent("data/old.cfg")};
    return m;
}

std::vector<BadManifest> MakeBadManifests()
{
    std::vector<BadManifest> bad;
    const std::vector<uint8_t> good = WriteReleaseManifest(SampleManifest());
    const size_t name = kManifestHeaderSize;
    const size_t firstEntry = name + SampleManifest().name.size();
    const size_t firstPathLength = SampleManifest().entries[0].path.size();

    bad.push_back({"empty", {}, kPatchNotAPatch});
    bad.push_back({"magic-only", std::vector<uint8_t>(good.begin(), good.begin() + 8), kPatchTruncated});
    bad.push_back({"truncated-header", std::vector<uint8_t>(good.begin(), good.begin() + 20), kPatchTruncated});
    bad.push_back({"truncated-body", std::vector<uint8_t>(good.begin(), good.end() - 40), kPatchTruncated});
    bad.push_back({"truncated-trailer", std::vector<uint8_t>(good.begin(), good.end() - 1), kPatchTruncated});
    {
        auto p = good;
        p.push_back(0);
        bad.push_back({"trailing-garbage", p, kPatchCorrupt});
    }
    {
        // Bytes between the body and the checksum, signed along.
        auto p = good;
        p.insert(p.end() - kManifestTrailerSize, {'x', 'y'});
        bad.push_back({"trailing-garbage-signed", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        p[0] = 'X';
        bad.push_back({"wrong-magic", p, kPatchNotAPatch});
    }
    {
        // A patch is no manifest.
        auto p = good;
        memcpy(p.data(), "VTRPATCH", 8);
        bad.push_back({"patch-magic", Resigned(p), kPatchNotAPatch});
    }
    {
        // A changed hash of a file: exactly what tampering would do.
        auto p = good;
        p[firstEntry + 4 + firstPathLength + 8] ^= 0x01;
        bad.push_back({"tampered-hash", p, kPatchCorrupt});
    }
    {
        auto p = good;
        p[p.size() - 1] ^= 0x80;
        bad.push_back({"flipped-checksum", p, kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 8, kManifestVersion + 1, 2);
        bad.push_back({"future-version", Resigned(p), kPatchBadVersion});
    }
    {
        auto p = good;
        PutLe(p, 10, 1, 2);
        bad.push_back({"unknown-flags", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 12, 0, 2);
        bad.push_back({"release-zero", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 14, 0, 2);
        bad.push_back({"name-empty", Resigned(p), kPatchCorrupt});
        PutLe(p, 14, kManifestMaxName + 1, 2);
        bad.push_back({"name-too-long", Resigned(p), kPatchTooLarge});
        PutLe(p, 14, 40, 2);  // reaches into the entries
        bad.push_back({"name-beyond-its-bytes", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        p[name] = '\n';
        bad.push_back({"name-unprintable", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 16, 0x7fffffff, 4);
        bad.push_back({"huge-entry-count", Resigned(p), kPatchTooLarge});
        PutLe(p, 16, 4, 4);
        bad.push_back({"entry-count-beyond-body", Resigned(p), kPatchCorrupt});
        PutLe(p, 16, 2, 4);
        bad.push_back({"entry-count-short-of-body", Resigned(p), kPatchCorrupt});
        PutLe(p, 16, 0, 4);
        bad.push_back({"no-entries", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, 20, 0xffffffffu, 4);
        bad.push_back({"huge-body", Resigned(p), kPatchTooLarge});
        PutLe(p, 20, 1000, 4);
        bad.push_back({"body-beyond-file", Resigned(p), kPatchTruncated});
    }
    {
        auto p = good;
        PutLe(p, 24, 1, 8);
        bad.push_back({"reserved-header", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        p[firstEntry] = 3;
        bad.push_back({"unknown-state", Resigned(p), kPatchCorrupt});
        p[firstEntry] = 1;
        p[firstEntry + 1] = 1;
        bad.push_back({"reserved-entry", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, firstEntry + 2, 0, 2);
        bad.push_back({"path-length-zero", Resigned(p), kPatchUnsafePath});
        PutLe(p, firstEntry + 2, 2000, 2);
        bad.push_back({"path-length-beyond-bound", Resigned(p), kPatchUnsafePath});
        PutLe(p, firstEntry + 2, 1000, 2);
        bad.push_back({"path-beyond-body", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        PutLe(p, firstEntry + 4 + firstPathLength, 1ull << 50, 8);
        bad.push_back({"oversized-file", Resigned(p), kPatchTooLarge});
    }
    {
        // An absent file with a size: not what the writer makes.
        ReleaseManifest m = SampleManifest();
        m.entries.back().size = 1;
        bad.push_back({"absent-with-size", WriteReleaseManifest(m), kPatchCorrupt});
        m.entries.back().size = 0;
        m.entries.back().hash[0] = 1;
        bad.push_back({"absent-with-hash", WriteReleaseManifest(m), kPatchCorrupt});
    }

    const char *unsafe[] = {"/etc/passwd", "../outside.dll", "lib/../../x", "C:/windows/x.dll", "CON",
                            "lib/NUL.dat", "vido32.exe:evil", "lib\\x.dll", "a//b",           "trail.",
                            "space ",      "./x",             "bad\x01name", ".vtpatch.journal", "x.vtnew~",
                            "bad\xff.dll", "over\xc0\xaflong", "half\xe2\x82", "surrogate\xed\xa0\x80"};
    for (const char *path : unsafe)
        bad.push_back({"unsafe-path-" + std::to_string(bad.size()), With({Present(path, "x")}), kPatchUnsafePath});
    bad.push_back({"long-path", With({Present(std::string(1100, 'a'), "x")}), kPatchUnsafePath});
    bad.push_back({"duplicate-path", With({Present("Lib/A.dll", "1"), Absent("lib/a.DLL")}), kPatchDuplicatePath});
    return bad;
}
