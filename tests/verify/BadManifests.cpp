/*
 * Builds byte images of release manifests that a reader must refuse, each paired with the result
 * code expected. All start from SampleManifest: some cases overwrite bytes of its written form at
 * fixed offsets and usually renew the checksum with Resigned, others hand wrong entries to
 * WriteReleaseManifest, directly or through With. The second kind relies on the writer writing
 * entries as given. The offsets and entry indexes depend on the sample's layout, so a change to
 * the sample must be carried through to the cases.
 */
#include "BadManifests.h"

#include <cstring>

#include "patch_result.h"

ManifestEntry Present(const std::string &path, const std::string &content, int first, int last)
{
    // Size and hash come from the same content, so they agree; the state is left at the default of
    // ManifestEntry.
    ManifestEntry e;
    e.path = path;
    e.size = content.size();
    e.hash = Sha256Of(content.data(), content.size());
    e.first = first;
    e.last = last;
    return e;
}

ManifestEntry Absent(const std::string &path, int release)
{
    ManifestEntry e;
    e.state = kFileAbsent;
    e.path = path;
    // One release at both ends: an absent entry made here never spans several. Size and hash stay
    // at their defaults, as a nonzero value in either is refused.
    e.first = e.last = release;
    return e;
}

namespace {

// The sample with other entries (and earlier releases).
std::vector<uint8_t> With(std::vector<ManifestEntry> entries, std::vector<int> earlier = {})
{
    // Release 8 and the name are kept. Without a second argument the list of earlier releases is
    // emptied too, so that the sample's 6 and 7 do not ask for files of their own.
    ReleaseManifest m = SampleManifest();
    m.entries = std::move(entries);
    m.earlier = std::move(earlier);
    return WriteReleaseManifest(m);
}

// A new checksum, so that only the change under test is wrong.
std::vector<uint8_t> Resigned(std::vector<uint8_t> p)
{
    // The digest covers everything before the trailer and is written over the trailer's start. The
    // bytes must be at least kManifestTrailerSize long, or the subtraction wraps around. The
    // argument is a copy, so the caller's bytes keep their old checksum.
    Digest d = Sha256Of(p.data(), p.size() - kManifestTrailerSize);
    memcpy(p.data() + p.size() - kManifestTrailerSize, d.data(), d.size());
    return p;
}

// Writes the low bytes of v, lowest first: 1000 in two bytes becomes e8 03. An offset past the end
// throws from at() and does not write outside the vector.
void PutLe(std::vector<uint8_t> &p, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

ReleaseManifest SampleManifest()
{
    ReleaseManifest m;
    m.release = 8;
    m.name = "Vantrell";
    m.earlier = {6, 7};
    // The order counts: the byte offsets in MakeBadManifests are those of entry 0, and entry 2
    // must be the absent one. The file absent in release 8 is present in release 6, and the last
    // entry covers all three releases at once.
    m.entries = {Present("vido32.exe", "program 8"), Present("help/vido.hlp", "help 8"), Absent("data/old.cfg"),
                 Present("vido32.exe", "program 6", 6, 6), Present("vido32.exe", "program 7", 7, 7),
                 Present("help/vido.hlp", "help 6", 6, 7), Present("data/old.cfg", "[old]", 6, 6),
                 Present("sounds/intro.wav", "intro", 6, 8)};
    return m;
}

// The expected codes also pin down the order of the reader's checks: where several things are
// wrong at once, the code names the one that must be found first.
std::vector<BadManifest> MakeBadManifests()
{
    std::vector<BadManifest> bad;
    const std::vector<uint8_t> good = WriteReleaseManifest(SampleManifest());
    // The name follows the fixed header, then two bytes for each earlier release, then the
    // entries. With the 8 letters of the sample's name and two earlier releases, the first entry
    // starts 12 bytes after the header.
    const size_t name = kManifestHeaderSize;
    const size_t earlierList = name + SampleManifest().name.size();
    const size_t firstEntry = earlierList + 2 * SampleManifest().earlier.size();
    const size_t firstPathLength = SampleManifest().entries[0].path.size();
    // An entry: state, reserved, first, last, path length, path, size, hash.
    const size_t kFirst = 2, kLast = 4, kPathLength = 6, kPath = 8;

    // Without the magic the bytes are no manifest at all; with the magic but nothing more they
    // count as truncated. The cut files keep no valid checksum, so the missing length has to be
    // noticed first.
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
        // The checksum is right here, but the body size in the header still gives the old length,
        // and that mismatch is what must be noticed.
        p.insert(p.end() - kManifestTrailerSize, {'x', 'y'});
        bad.push_back({"trailing-garbage-signed", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        // The checksum is left stale on purpose: the magic has to be judged before it, or the
        // result would be kPatchCorrupt.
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
        // Skips the 8 bytes before the path, the path's 10 and the 8 of the size, which lands on
        // the first hash byte. No new checksum is made, since the stale one is what gives the
        // change away.
        p[firstEntry + kPath + firstPathLength + 8] ^= 0x01;
        bad.push_back({"tampered-hash", p, kPatchCorrupt});
    }
    {
        auto p = good;
        p[p.size() - 1] ^= 0x80;
        bad.push_back({"flipped-checksum", p, kPatchCorrupt});
    }
    {
        auto p = good;
        // Counted from the constant, so the case stays one version ahead when kManifestVersion is
        // raised.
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
        // The same copy is used again: each write replaces the length before it, so only one value
        // is wrong at a time. A length over the bound is too large, while one within it that does
        // not fit the bytes is corrupt.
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
        // Must be refused by its bound, before memory is set aside for that many entries.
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
        // Small enough to pass the bound that refuses the value above, but more than the sample
        // holds, so the file looks cut short.
        PutLe(p, 20, 1000, 4);
        bad.push_back({"body-beyond-file", Resigned(p), kPatchTruncated});
    }
    {
        auto p = good;
        PutLe(p, 26, 1, 2);
        bad.push_back({"reserved-header", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        p[firstEntry] = 3;
        bad.push_back({"unknown-state", Resigned(p), kPatchCorrupt});
        // The unknown state has to go again, or it would be refused in place of the reserved byte
        // beside it.
        p[firstEntry] = 1;
        p[firstEntry + 1] = 1;
        bad.push_back({"reserved-entry", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        // The three lengths part two checks: 0 and 2000 break the rule for paths themselves, while
        // 1000 is an allowed length that runs past the end of the body.
        PutLe(p, firstEntry + kPathLength, 0, 2);
        bad.push_back({"path-length-zero", Resigned(p), kPatchUnsafePath});
        PutLe(p, firstEntry + kPathLength, 2000, 2);
        bad.push_back({"path-length-beyond-bound", Resigned(p), kPatchUnsafePath});
        PutLe(p, firstEntry + kPathLength, 1000, 2);
        bad.push_back({"path-beyond-body", Resigned(p), kPatchCorrupt});
    }
    {
        auto p = good;
        // The size field comes right after the path. 2 to the power of 50 fits its eight bytes
        // easily, so only a limit on file sizes can refuse it.
        PutLe(p, firstEntry + kPath + firstPathLength, 1ull << 50, 8);
        bad.push_back({"oversized-file", Resigned(p), kPatchTooLarge});
    }
    {
        // An absent file with a size: not what the writer makes.
        ReleaseManifest m = SampleManifest();
        ManifestEntry &gone = m.entries[2];
        gone.size = 1;
        bad.push_back({"absent-with-size", WriteReleaseManifest(m), kPatchCorrupt});
        // Back to 0, so that the next case differs from a sound entry in its hash alone.
        gone.size = 0;
        gone.hash[0] = 1;
        bad.push_back({"absent-with-hash", WriteReleaseManifest(m), kPatchCorrupt});
    }
    // Besides absolute and climbing paths these are names Windows treats specially: drives,
    // devices even with an extension, streams after a colon, trailing dots and spaces. The last
    // four are not valid UTF-8: a byte that never occurs, an overlong slash, a sequence cut short
    // and a surrogate.
    const char *unsafe[] = {"/etc/passwd", "../outside.dll", "lib/../../x", "C:/windows/x.dll", "CON",
                            "lib/NUL.dat", "vido32.exe:evil", "lib\\x.dll", "a//b",           "trail.",
                            "space ",      "./x",             "bad\x01name", ".vtpatch.journal", "x.vtnew~",
                            "bad\xff.dll", "over\xc0\xaflong", "half\xe2\x82", "surrogate\xed\xa0\x80"};
    // The number in the name is the length of the list so far, so a case added above this loop
    // renames all of these.
    for (const char *path : unsafe)
        bad.push_back({"unsafe-path-" + std::to_string(bad.size()), With({Present(path, "x")}), kPatchUnsafePath});
    // Together with the path length of 1000 above, this places the bound for paths from 1000 up to
    // 1099 bytes.
    bad.push_back({"long-path", With({Present(std::string(1100, 'a'), "x")}), kPatchUnsafePath});
    // The paths differ only in case, and a present and an absent entry clash just as two present
    // ones do.
    bad.push_back({"duplicate-path", With({Present("Lib/A.dll", "1"), Absent("lib/a.DLL")}), kPatchDuplicatePath});
    // Letters beyond ASCII fold as Windows folds them.
    bad.push_back({"duplicate-path-letters-beyond-ascii",
                   With({Present("maps/\xc3\x84rger.map", "1"), Absent("maps/\xc3\xa4rger.map")}), kPatchDuplicatePath});

    // A path is named once per release, whatever the entries' releases.
    const std::vector<int> r67 = {6, 7};
    // Two entries clash when their release ranges share a release: 6 to 7 and 7 to 7 meet in 7. An
    // entry made without releases stands for release 8, so a range of 6 to 8 meets it there.
    const struct {
        const char *name;
        std::vector<ManifestEntry> entries;
    } twice[] = {
        {"duplicate-in-earlier-release",
         {Present("vido32.exe", "8"), Present("vido32.exe", "6", 6, 7), Present("Vido32.EXE", "7", 7, 7)}},
        {"duplicate-reaching-release", {Present("vido32.exe", "8"), Present("vido32.exe", "7", 6, 8)}},
        {"duplicate-absent-and-present", {Absent("vido32.exe"), Present("vido32.exe", "7", 6, 8)}},
    };
    for (const auto &t : twice)
        bad.push_back({t.name, With(t.entries, r67), kPatchDuplicatePath});

    // The earlier releases (version 2): after the older cases, whose files
    // keep their names.
    {
        auto p = good;
        // Sets only the highest bit of the four bytes, which a check of the lower ones alone would
        // miss.
        PutLe(p, 28, 1u << 31, 4);
        bad.push_back({"reserved-header-end", Resigned(p), kPatchCorrupt});
    }
    {
        // The earlier releases: their count, then the list.
        auto p = good;
        PutLe(p, 24, kManifestMaxEarlier + 1, 2);
        bad.push_back({"earlier-count-too-large", Resigned(p), kPatchTooLarge});
        p = good;
        PutLe(p, 24, 0, 2);  // the list is read as entries
        bad.push_back({"earlier-count-short-of-list", Resigned(p), kPatchCorrupt});
        p = good;
        // 200 stays within the bound for the count, or the result would be kPatchTooLarge; it asks
        // for 400 bytes where the list has 4.
        PutLe(p, 24, 200, 2);  // the list runs into the entries
        bad.push_back({"earlier-count-beyond-list", Resigned(p), kPatchCorrupt});
        const struct {
            const char *name;
            int first, second;
        } lists[] = {{"earlier-release-zero", 0, 7},
                     {"earlier-not-increasing", 7, 6},
                     {"earlier-twice", 7, 7},
                     {"earlier-same-as-release", 6, 8},
                     {"earlier-after-release", 6, 9}};
        // Each pair overwrites the sample's 6 and 7. The list has to rise strictly, start above 0
        // and end below the manifest's own release 8.
        for (const auto &l : lists) {
            p = good;
            PutLe(p, earlierList, static_cast<uint64_t>(l.first), 2);
            PutLe(p, earlierList + 2, static_cast<uint64_t>(l.second), 2);
            bad.push_back({l.name, Resigned(p), kPatchCorrupt});
        }
    }
    {
        // The releases of an entry: each one the manifest describes, in order.
        const struct {
            const char *name;
            size_t field;
            int release;
        } ranges[] = {{"entry-first-zero", kFirst, 0},          {"entry-last-zero", kLast, 0},
                      {"entry-first-undescribed", kFirst, 5}, {"entry-last-beyond-release", kLast, 9},
                      {"entry-last-before-first", kLast, 7}};
        // The sample's first entry is written as 8 to 8, so a last release of 7 lies before its
        // first, and a first of 5 names a release missing from the list.
        for (const auto &r : ranges) {
            auto p = good;
            PutLe(p, firstEntry + r.field, static_cast<uint64_t>(r.release), 2);
            bad.push_back({r.name, Resigned(p), kPatchCorrupt});
        }
    }
    {
        ReleaseManifest m = SampleManifest();
        ManifestEntry &gone = m.entries[2];
        // An absent entry may speak only for the manifest's own release, so 7 is refused although
        // the manifest describes it.
        gone.first = gone.last = 7;
        bad.push_back({"absent-in-earlier-release", WriteReleaseManifest(m), kPatchCorrupt});
        // This range also meets the present data/old.cfg of release 6. The rule for absent entries
        // must be applied before the search for duplicates, or the result would be
        // kPatchDuplicatePath.
        gone.first = 6;
        gone.last = 8;
        bad.push_back({"absent-across-releases", WriteReleaseManifest(m), kPatchCorrupt});
    }
    {
        // What the sample's releases must all have, one way or another.
        const struct {
            const char *name;
            std::vector<ManifestEntry> entries;
            std::vector<int> earlier;
        } wrong[] = {
            {"earlier-file-unknown-to-release",
             {Present("vido32.exe", "program 8"), Present("vido32.exe", "program 7", 6, 7),
              Present("data/extra.dat", "extra", 6, 6)},
             r67},
            {"earlier-release-without-files",
             {Present("vido32.exe", "program 8"), Present("vido32.exe", "program 7", 7, 7)},
             r67},
            {"release-without-files",
             {Absent("vido32.exe"), Present("vido32.exe", "program 7", 6, 7)},
             r67},
        };
        // An earlier release's file must also be named in release 8, present or absent, and
        // data/extra.dat is not. Every release needs at least one present file: in the second case
        // release 6 has none, in the third release 8 has only an absent one.
        for (const auto &w : wrong)
            bad.push_back({w.name, With(w.entries, w.earlier), kPatchCorrupt});
    }

    return bad;
}
