// manifesttool: writes and reads the release manifests of the update.
//   manifesttool build OUT NAME RELEASE RELEASE_DIR [N=EARLIER_DIR...]
//   manifesttool show FILE
//   manifesttool check FILE INSTALL_DIR
// build lists every file of RELEASE_DIR with its size and SHA-256, every
// file of an earlier release that the release no longer has as one that must
// be absent, and the files of each earlier release N (its folder
// EARLIER_DIR), so that an installation can be told to be that release.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ReleaseCheck.h"
#include "ReleaseManifest.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit code for a bad command line, 2; work that fails gives 1 and success 0.
int Usage()
{
    std::fprintf(stderr,
                 "usage: manifesttool build OUT NAME RELEASE RELEASE_DIR [N=EARLIER_DIR...]\n"
                 "       manifesttool show FILE\n"
                 "       manifesttool check FILE INSTALL_DIR\n");
    return 2;
}

// Every regular file under `dir`, by its manifest path.
std::map<std::string, fs::path> FilesOf(const std::string &dir)
{
    // The map sorts by path, so a release is listed in the same order however the directory is
    // walked. Keys are relative to `dir` with '/' between components: sub\a.dll under it becomes
    // sub/a.dll.
    std::map<std::string, fs::path> files;
    fs::path base = fs::u8path(dir);
    for (const auto &e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file())
            files[fs::relative(e.path(), base).generic_u8string()] = e.path();
    return files;
}

// Every file of a release's folder with its size and SHA-256.
bool ReadRelease(const std::string &dir, std::vector<ManifestEntry> &out)
{
    std::unique_ptr<InstallFiles> release = OpenInstallFiles(dir);
    for (const auto &[path, full] : FilesOf(dir)) {
        ManifestEntry e;
        e.path = path;
        // Hash fills in the digest and the number of bytes read together, so the recorded size
        // belongs to the content that was hashed. The first unreadable file gives up the whole
        // release, as a partial list would describe it wrongly.
        if (!release->Hash(path, e.hash, e.size)) {
            std::fprintf(stderr, "cannot read %s\n", full.string().c_str());
            return false;
        }
        out.push_back(e);
    }
    const std::string clash = ReleaseNameClash(out);
    if (!clash.empty()) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), clash.c_str());
        return false;
    }
    return true;
}

// A release number: 1 to 65535, digits only.
int ReleaseNumber(const std::string &text)
{
    // 0 stands for a refused text. Five digits at most keep atoi within int: 70000 passes here and
    // is refused by the range below, while 00000 comes out as 0 and is refused by the callers.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int n = std::atoi(text.c_str());
    return n <= 65535 ? n : 0;
}

int Build(int argc, char **argv)
{
    // Six counts the program name, the command and the four required arguments; earlier releases
    // start at argv[6].
    if (argc < 6)
        return Usage();
    const int release = ReleaseNumber(argv[4]);
    if (release == 0) {
        std::fprintf(stderr, "RELEASE is a number from 1 to 65535, not %s\n", argv[4]);
        return 2;
    }
    // Keyed by release number. The release itself goes in first, so it counts in files.size()
    // below.
    std::map<int, std::vector<ManifestEntry>> files;
    if (!ReadRelease(argv[5], files[release]))
        return 1;
    for (int i = 6; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        int n = eq == std::string::npos ? 0 : ReleaseNumber(arg.substr(0, eq));
        // n is 0 both without a '=' and for a bad number. With RELEASE 8, 7=old is taken, while
        // 9=new and a second 7=other are refused.
        if (n == 0 || n >= release || files.count(n)) {
            std::fprintf(stderr, "%s: an earlier release is N=DIR, N before %d and named once\n", argv[i], release);
            return 2;
        }
        // Since the map already holds the release itself, its size is one more than the earlier
        // releases taken so far. Were the limit 2, the third one would find a size of 3 and stop
        // here, before its folder is read.
        if (files.size() > kManifestMaxEarlier) {
            std::fprintf(stderr, "at most %zu earlier releases\n", kManifestMaxEarlier);
            return 2;
        }
        // Cut at the first '=', so the folder name may contain further ones.
        if (!ReadRelease(arg.substr(eq + 1), files[n]))
            return 1;
    }
    ReleaseManifest m = ComposeReleaseManifest(argv[3], release, files);
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    // Read back: a manifest the updater would refuse is never shipped.
    ReleaseManifest check;
    if (int r = ReadReleaseManifest(bytes.data(), bytes.size(), check)) {
        std::fprintf(stderr, "the manifest would be refused: %s\n", PatchResultText(r));
        return 1;
    }
    // OUT is truncated only now, after every folder has been read and the manifest has passed the
    // reader; a failure before this leaves an existing file as it was.
    std::ofstream out(fs::u8path(argv[2]), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk only here and a failed
    // flush shows in the stream's state afterwards.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    size_t absent = 0;
    for (const ManifestEntry &e : m.entries)
        absent += e.state == kFileAbsent;
    std::printf("%s: %s Release %d, %zu files present, %zu absent; %zu earlier releases, %zu entries of "
                "theirs alone; %zu bytes\n",
                argv[2], m.name.c_str(), m.release, files.at(release).size(), absent, m.earlier.size(),
                m.entries.size() - ReleaseEntryCount(m), bytes.size());
    return 0;
}

// Reads with the same size limit and the same reader as the confirmation. It prints the reason for
// a failure itself, so a caller only has to return.
int Load(const char *file, ReleaseManifest &m)
{
    std::vector<uint8_t> bytes;
    int r = ReadSmallFile(file, kManifestMaxBytes, bytes);
    if (r == kPatchOk)
        r = ReadReleaseManifest(bytes.data(), bytes.size(), m);
    if (r != kPatchOk)
        std::fprintf(stderr, "%s: %s (%d)\n", file, PatchResultText(r), r);
    return r;
}

int Show(int argc, char **argv)
{
    if (argc != 3)
        return Usage();
    ReleaseManifest m;
    if (Load(argv[2], m) != kPatchOk)
        return 1;
    std::printf("%s Release %d", m.name.c_str(), m.release);
    for (size_t i = 0; i < m.earlier.size(); ++i)
        std::printf("%s%d", i == 0 ? "; earlier releases " : ", ", m.earlier[i]);
    std::printf("\n");
    for (const ManifestEntry &e : m.entries) {
        // The span of releases an entry holds for: one number when first and last agree, otherwise
        // a range such as 3-5.
        std::string releases = e.first == e.last ? std::to_string(e.first)
                                                 : std::to_string(e.first) + "-" + std::to_string(e.last);
        if (e.state == kFileAbsent)
            std::printf("%-11s absent  %s\n", releases.c_str(), e.path.c_str());
        else
            std::printf("%-11s %s %12llu %s\n", releases.c_str(), Hex(e.hash).c_str(),
                        static_cast<unsigned long long>(e.size), e.path.c_str());
    }
    return 0;
}

// Runs the updater's own confirmation with a single manifest and writes nothing to the
// installation. The exit code is 0 only when every entry for the manifest's release holds.
int Check(int argc, char **argv)
{
    if (argc != 4)
        return Usage();
    fs::path file = fs::u8path(argv[2]);
    // ConfirmRelease takes a folder and names, so FILE is split. A bare file name gives an empty
    // folder, to which no separator is added, and is therefore looked up in the current directory.
    ReleaseConfirmation c =
        ConfirmRelease(file.parent_path().string(), argv[3], {file.filename().string()});
    // One manifest was named, so there is exactly one edition, present even when its manifest
    // could not be read.
    const EditionCheck &e = c.editions.at(0);
    if (e.readResult != kPatchOk) {
        std::fprintf(stderr, "%s: %s (%d)\n", argv[2], PatchResultText(e.readResult), e.readResult);
        return 1;
    }
    for (const Finding &f : c.editions[0].findings)
        std::printf("differs: %s\n", f.path.c_str());
    std::printf("%s: %u files read, %llu bytes\n", c.confirmed ? "confirmed" : "NOT confirmed", c.filesRead,
                static_cast<unsigned long long>(c.bytesRead));
    return c.confirmed ? 0 : 1;
}

}  // namespace

// The result of the chosen command becomes the exit code of the process; an unknown command gets
// the usage text.
int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    if (command == "build")
        return Build(argc, argv);
    if (command == "show")
        return Show(argc, argv);
    if (command == "check")
        return Check(argc, argv);
    return Usage();
}
