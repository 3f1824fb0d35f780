// manifesttool: writes and reads the release manifests of the update.
//   manifesttool build OUT NAME RELEASE RELEASE_DIR [EARLIER_DIR...]
//   manifesttool show FILE
//   manifesttool check FILE INSTALL_DIR
// build lists every file of RELEASE_DIR with its size and SHA-256, and every
// file of an EARLIER_DIR that the release no longer has as one that must be
// absent.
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

int Usage()
{
    std::fprintf(stderr,
                 "usage: manifesttool build OUT NAME RELEASE RELEASE_DIR [EARLIER_DIR...]\n"
                 "       manifesttool show FILE\n"
                 "       manifesttool check FILE INSTALL_DIR\n");
    return 2;
}

std::string Folded(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every regular file under `dir`, by its manifest path.
std::map<std::string, fs::path> FilesOf(const std::string &dir)
{
    std::map<std::string, fs::path> files;
    fs::path base = fs::u8path(dir);
    for (const auto &e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file())
            files[fs::relative(e.path(), base).generic_u8string()] = e.path();
    return files;
}

int Build(int argc, char **argv)
{
    if (argc < 6)
        return Usage();
    ReleaseManifest m;
    m.name = argv[3];
    m.release = std::atoi(argv[4]);
    std::unique_ptr<InstallFiles> release = OpenInstallFiles(argv[5]);
    std::map<std::string, std::string> inRelease;
    for (const auto &[path, full] : FilesOf(argv[5])) {
        ManifestEntry e;
        e.path = path;
        uint64_t bytes = 0;
        if (!release->Hash(path, e.hash, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", full.string().c_str());
            return 1;
        }
        e.size = bytes;
        m.entries.push_back(e);
        inRelease[Folded(path)] = path;
    }
    std::map<std::string, std::string> gone;
    for (int i = 6; i < argc; ++i)
        for (const auto &[path, full] : FilesOf(argv[i]))
            if (!inRelease.count(Folded(path)))
                gone[Folded(path)] = path;
    for (const auto &[folded, path] : gone) {
        ManifestEntry e;
        e.state = kFileAbsent;
        e.path = path;
        m.entries.push_back(e);
    }
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    // Read back: a manifest the updater would refuse is never shipped.
    ReleaseManifest check;
    if (int r = ReadReleaseManifest(bytes.data(), bytes.size(), check)) {
        std::fprintf(stderr, "the manifest would be refused: %s\n", PatchResultText(r));
        return 1;
    }
    std::ofstream out(fs::u8path(argv[2]), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %s Release %d, %zu files present, %zu absent\n", argv[2], m.name.c_str(), m.release,
                m.entries.size() - gone.size(), gone.size());
    return 0;
}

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
    std::printf("%s Release %d\n", m.name.c_str(), m.release);
    for (const ManifestEntry &e : m.entries) {
        if (e.state == kFileAbsent)
            std::printf("absent  %s\n", e.path.c_str());
        else
            std::printf("%s %12llu %s\n", ToHex(e.hash).c_str(), static_cast<unsigned long long>(e.size),
                        e.path.c_str());
    }
    return 0;
}

int Check(int argc, char **argv)
{
    if (argc != 4)
        return Usage();
    fs::path file = fs::u8path(argv[2]);
    ReleaseConfirmation c =
        ConfirmRelease(file.parent_path().string(), argv[3], {file.filename().string()});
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
