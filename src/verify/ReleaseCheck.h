// The confirmation of an update: is the installation, file by file, the
// release that one of the release package's manifests describes?
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstallFiles.h"
#include "ReleaseManifest.h"

// The manifests of the release package, one per edition, found where the
// patch files are.
extern const char *const kReleaseManifestNames[2];

enum class FindingKind {
    kMissing,        // a file of the release is not there
    kNotAFile,       // a folder or something else stands at its name
    kOtherVersion,   // there, but not the release's version
    kUnreadable,     // there, but it cannot be read
    kStillThere,     // a file the release no longer has
};

struct Finding {
    std::string path;  // the manifest's path: UTF-8, '/'
    FindingKind kind = FindingKind::kMissing;
};

// One manifest against the installation.
struct EditionCheck {
    std::string manifestFile;
    int readResult = 0;  // of reading the manifest; 0 when it was read
    ReleaseManifest manifest;
    std::vector<Finding> findings;
};

struct ReleaseConfirmation {
    bool confirmed = false;
    // The edition judged by: the one found before the update when it was
    // known, else the one the installation is, or is closest to; -1 when no
    // manifest could be read.
    int edition = -1;
    bool judgedByStart = false;  // `edition` is the one found before the update
    std::vector<EditionCheck> editions;
    unsigned filesRead = 0;
    uint64_t bytesRead = 0;
};

// Compares every entry of `manifest` with `files`; each file is read at most
// once, whatever the number of manifests that name it (`cache`).
class HashCache;
std::vector<Finding> CheckAgainst(const ReleaseManifest &manifest, InstallFiles &files, HashCache &cache);

// Reads each manifest from `manifestDir` (empty: the current directory) and
// checks the installation in `installDir` against it. With `startEdition`,
// the index of the edition found before the update (StartingPoint), that
// edition's manifest alone decides; otherwise confirmed when one manifest's
// release holds in full.
ReleaseConfirmation ConfirmRelease(const std::string &manifestDir, const std::string &installDir,
                                   const std::vector<std::string> &manifestNames, int startEdition = -1);

// A manifest as its bytes: the updater reads each once, checks it against
// the release seal, and judges by exactly those bytes.
struct ManifestSource {
    std::string name;
    int readResult = 0;  // of reading the file; 0 when `bytes` are its content
    std::vector<uint8_t> bytes;
};

// Reads each of `manifestNames` from `manifestDir` (empty: the current
// directory).
std::vector<ManifestSource> ReadManifests(const std::string &manifestDir, const std::vector<std::string> &manifestNames);

ReleaseConfirmation ConfirmRelease(const std::vector<ManifestSource> &manifests, const std::string &installDir,
                                   int startEdition = -1);

// What an installation is before the update, as far as the manifests can
// tell: its edition, by the files only one edition has, and the release of
// that edition it is, or is closest to, among those its manifest describes.
struct StartingPoint {
    // The edition: -1 when it cannot be told.
    int edition = -1;
    // A file that only this edition's manifest names, found there (empty:
    // the edition was told by the absence of the other edition's own files).
    std::string evidence;
    // The other editions' files found there as well, when that made the
    // edition unknown.
    std::vector<std::string> conflicting;
    // Every file of that edition as its Release 8 has it.
    bool release8 = false;
    // The highest release of the edition that every file is exactly as
    // (`exact`), or else the closest: the fewest files differ, the higher
    // release on a tie. 0 when unknown: no edition, or a manifest that
    // describes its own release only and does not hold.
    int release = 0;
    bool exact = false;
    std::vector<Finding> differences;  // from `release`
    unsigned filesRead = 0;
    uint64_t bytesRead = 0;
    std::vector<EditionCheck> editions;
};

StartingPoint FindStartingPoint(const std::string &manifestDir, const std::string &installDir,
                                const std::vector<std::string> &manifestNames);
StartingPoint FindStartingPoint(const std::vector<ManifestSource> &manifests, const std::string &installDir);
