/*
 * Maps a command line to one of three jobs on release seals and turns the outcome into an exit
 * status. RunSealCommand matches the command word and argument count, has Options sort the
 * remaining words into values, and calls the job. Each job stops at its first failing step and
 * reports through Say. Trouble with keys or key files ends in status 1, while sealing and
 * verifying pass on the engine's own result code.
 */
#include "SealCommands.h"

#include <cstdio>
#include <filesystem>

#include "SealFolder.h"
#include "SealKeyFile.h"
#include "SealPublicKey.h"
#include "patch_result.h"

const char kSealUsage[] =
    "       patchtool keygen PRIVATE PUBLIC         make a key pair of the release seal (neither file may exist)\n"
    "       patchtool seal DIR --key PRIVATE [--release NAME]\n"
    "                                               write DIR/release.sig: every file of DIR with its size\n"
    "                                               and SHA-256, signed; NAME defaults to DIR's own name\n"
    "       patchtool verify DIR [--public-key FILE] [--release NAME]\n"
    "                                               check DIR against its release.sig (with this build's\n"
    "                                               key unless FILE is given); exit status 0 when every\n"
    "                                               file is as sealed, else the result code\n";

namespace {

// The constant 1 lets a caller print and fail in one statement. It lies outside the PatchResult
// codes, so a script can tell the two kinds of failure apart.
int Say(const std::string &text)
{
    std::fprintf(stderr, "patchtool: %s\n", text.c_str());
    return 1;
}

// "--word value" options after the fixed arguments; false on anything else.
bool Options(const std::vector<std::string> &args, size_t from, const std::vector<std::string> &known,
             std::vector<std::string> &values)
{
    // An option that was not given stays empty, which is how the callers recognise it.
    values.assign(known.size(), std::string());
    for (size_t at = from; at < args.size(); at += 2) {
        size_t k = 0;
        while (k < known.size() && known[k] != args[at])
            ++k;
        // Refuses an unknown word, and also a known one that ends the line without its value.
        if (k == known.size() || at + 1 >= args.size())
            return false;
        // When an option is repeated, the last value wins.
        values[k] = args[at + 1];
    }
    return true;
}

std::string FolderName(const std::string &dir)
{
    std::filesystem::path p(dir);
    // A trailing separator leaves the filename empty: "out/1.0/" becomes "out/1.0" first, and then
    // gives "1.0".
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

int Keygen(const std::string &privatePath, const std::string &publicPath)
{
    SealPrivateKey privateKey;
    SealPublicKey publicKey;
    std::string error;
    if (!MakeSealKey(privateKey, publicKey))
        return Say("no key could be made");
    if (!WriteSealKeyFiles(privatePath, publicPath, privateKey, publicKey, error))
        return Say(error);
    std::printf("%s: the private key; keep it to yourself\n%s: the public key\n", privatePath.c_str(),
                publicPath.c_str());
    return 0;
}

int Seal(const std::string &dir, const std::string &keyPath, std::string release)
{
    SealPrivateKey privateKey;
    SealPublicKey publicKey;
    std::string error;
    if (!ReadSealPrivateKey(keyPath, privateKey, publicKey, error))
        return Say(error);
    if (release.empty())
        release = FolderName(dir);
    if (int r = SealFolder(dir, release, privateKey, error)) {
        Say(error);
        return r;
    }
    std::printf("%s: sealed release %s%s\n", (std::filesystem::path(dir) / kSealFileName).string().c_str(),
                release.c_str(), publicKey == kBuiltInSealKey ? "" : " (not with this build's key)");
    return 0;
}

int Verify(const std::string &dir, const std::string &keyPath, const std::string &release)
{
    // Stays in force unless a key file is named and can be read.
    SealPublicKey publicKey = kBuiltInSealKey;
    std::string error;
    if (!keyPath.empty() && !ReadSealPublicKey(keyPath, publicKey, error))
        return Say(error);
    SealFolderCheck c = CheckSealedFolder(dir, publicKey, release);
    // Indexed by the numeric value of the problem's kind, so the order here must follow that
    // enumeration.
    const char *kinds[] = {"differs from the seal", "is missing", "is not in the seal"};
    for (const SealProblem &p : c.problems)
        std::printf("%s %s\n", p.file.c_str(), kinds[static_cast<int>(p.kind)]);
    if (c.result == kPatchOk)
        std::printf("release %s: all %zu files as sealed\n", c.release.c_str(), c.files);
    else
        Say(dir + ": " + PatchResultText(c.result));
    return c.result;
}

}  // namespace

// Needs at least one argument, since the first is read unchecked. A seal command with wrong
// arguments also gives false, and the caller then reports it.
bool RunSealCommand(const std::vector<std::string> &args, int &status)
{
    std::vector<std::string> v;
    const std::string &cmd = args[0];
    if (cmd == "keygen" && args.size() == 3) {
        status = Keygen(args[1], args[2]);
        return true;
    }
    if (cmd == "seal" && args.size() >= 2 && Options(args, 2, {"--key", "--release"}, v) && !v[0].empty()) {
        status = Seal(args[1], v[0], v[1]);
        return true;
    }
    if (cmd == "verify" && args.size() >= 2 && Options(args, 2, {"--public-key", "--release"}, v)) {
        status = Verify(args[1], v[0], v[1]);
        return true;
    }
    return false;
}
