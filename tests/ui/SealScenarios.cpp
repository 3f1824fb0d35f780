// The release seal: an update folder that is not as sealed changes nothing,
// and what the updater checked is what it uses.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "PlantedDlls.h"
#include "Sha256.h"
#include "Scenarios.h"
#include "Steps.h"

namespace fs = std::filesystem;

namespace {

// What an attacker would put in place of k78b.rtp: a valid patch from the
// base edition's Release 7 to Release 8 that also installs evil.dll, at
// `path` (k78b.rtp itself when empty).
void PlantEvilPatch(Scenario &s, std::string path = std::string())
{
    std::string evil = s.root + "\\r8-evil";
    fs::copy(DemoRelease(s, "base", 8), evil, fs::copy_options::recursive);
    WriteFile(evil + "\\evil.dll", "MZ evil");
    const bool placed = path.empty();
    if (placed)
        path = s.release + "\\k78b.rtp";
    s.Check(BuildPatchFile(DemoRelease(s, "base", 7), evil, path),
            placed ? "a valid patch from Release 7 to Release 8 and evil.dll takes k78b.rtp's place"
                   : "a valid patch from Release 7 to Release 8 and evil.dll, beside the release");
}

// Gives release\`file` a second name from Linux, starts the update and, once
// its steps have begun (every file checked and held), holds the updater
// still while a Linux process, which sharing modes do not bind, writes
// `replacement` (beside the release folder) into it through that name; the
// log must not have `notYet` by then. False when the updater did not start.
bool RewriteOnceChecked(Scenario &s, const std::string &file, const std::string &replacement,
                        const std::string &notYet, const std::string &notYetWhy)
{
    const std::string link = file.substr(0, file.rfind('.')) + "-link" + file.substr(file.rfind('.'));
    s.Check(FromLinux(s.root, "ln release/" + file + " " + link), "a second name of " + file + ", made from Linux");
    if (!s.Launch())
        return false;
    SetDir(s, s.install + "\\");
    Sleep(200);
    s.Click(1);
    s.Check(WaitForLog(s, "Steps, a line for every row of the chain"), "the update has checked its files and begun its steps");
    SuspendedProcess still(s.pi.dwProcessId);
    s.Check(still.Suspended(), "the updater is held still");
    s.Check(s.UpdateLog().find(notYet) == std::string::npos, notYetWhy);
    s.Check(FromLinux(s.root, "cat " + replacement + " > " + link), "a Linux process rewrites " + file + " through it");
    s.Check(ReadFileText(s.release + "\\" + file) == ReadFileText(s.root + "\\" + replacement),
            file + " is now " + replacement + "'s bytes");
    return true;
}

}  // namespace

int MissingPatchFile()
{
    Scenario s("missing_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    // Taken out of the release after its seal: the update files are damaged.
    s.Seal();
    std::string aside = s.root + "\\levtab.rtp";
    fs::rename(s.release + "\\levtab.rtp", aside);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "levtab.rtp is missing or cannot be read", "damaged-missing-patch");

    fs::rename(aside, s.release + "\\levtab.rtp");
    s.Click(1);
    ExpectUpdated(s);
    s.Check(TreeDifference(s.demo + "\\releases\\base\\r8", s.install).empty(), "Release 8 byte for byte");
    return s.Result();
}

// The update folder changed after the release was sealed: a file swapped
// for a valid patch that adds a DLL, a manifest that would confirm the
// release found, another engine, no seal. Each time the user is told the
// update files are damaged, nothing of the installation changes, no step
// runs and the log names the file.
int SealSwappedPatch()
{
    Scenario s("seal_swapped_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    s.Seal();
    PlantEvilPatch(s);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 7, "k78b.rtp: the file is not as the release seal lists it", "damaged-patch");
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    return s.Result();
}

int SealSwappedManifest()
{
    Scenario s("seal_swapped_manifest");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    // By this manifest the installation as it is would be Release 8.
    WriteManifest(s.release + "\\r8base.vtm", "Vantrell", {{"vido32.exe", ReadFileText(s.install + "\\vido32.exe")}});
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "r8base.vtm: the file is not as the release seal lists it", "damaged-manifest");
    return s.Result();
}

int SealSwappedEngine()
{
    Scenario s("seal_swapped_engine");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    fs::copy_file(fs::path(self).parent_path() / "testengine" / "PATCHW32.dll", s.release + "\\PATCHW32.dll",
                  fs::copy_options::overwrite_existing);
    s.SetEngineScript("* 0\n");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "PATCHW32.dll: the file is not as the release seal lists it", "damaged-engine");
    s.Check(s.EngineLog().empty() && s.RunLog().empty(), "the other engine was never called");
    return s.Result();
}

int SealMissing()
{
    Scenario s("seal_missing");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    fs::remove(s.release + "\\release.sig");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "release.sig is missing or cannot be read", "damaged-no-seal");
    return s.Result();
}

// A patch cut short, and seals an attacker could make: one signed by a key
// of their own over the files as they are, one of another release.
int SealTruncatedPatch()
{
    Scenario s("seal_truncated_patch");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal();
    fs::resize_file(s.release + "\\k67all.rtp", fs::file_size(s.release + "\\k67all.rtp") / 2);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "k67all.rtp: the file is not as the release seal lists it", "damaged-truncated");
    return s.Result();
}

int SealOtherKey()
{
    Scenario s("seal_other_key");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    PlantEvilPatch(s);
    s.Seal("VantrellPatch-R8", Scenario::SealKey::kOther);
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 7, "release.sig: the release seal is not signed by the release's key", "damaged-other-key");
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    return s.Result();
}

int SealOtherRelease()
{
    Scenario s("seal_other_release");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 6))
        return s.Result();
    s.Seal("VantrellPatch-R7");
    if (!s.Launch())
        return s.Result();
    ExpectDamaged(s, "base", 6, "release.sig: the release seal is of another release", "damaged-other-release");
    return s.Result();
}

// The attack on k78b.rtp that holding it cannot stop: once the updater has
// checked and holds every file, a program that sharing modes do not bind
// (under Wine, any Linux process) rewrites k78b.rtp through a second name of
// the file, a hard link, before its step: with a valid patch from Release 7
// to Release 8 that adds evil.dll. The engine, handed the hash the seal
// lists, uses none of it: the update fails and is put back, the user is not
// told it is updated, and the log names the patch.
int SealPatchRewrittenAfterCheck()
{
    Scenario s("seal_patch_rewritten_after_check");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 1))
        return s.Result();
    s.Seal();
    PlantEvilPatch(s, s.root + "\\evil.rtp");
    // Long before row 17.
    if (!RewriteOnceChecked(s, "k78b.rtp", "evil.rtp", "  Row 17  ", "before row 17"))
        return s.Result();
    Box b = s.WaitBox(120000);
    s.Screenshot("could-not-apply");
    s.Check(IsBox(b, "Error:  Could not apply patch"), "the chain's own message (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    b = s.WaitBox(60000);
    s.Check(IsBox(b, "The update was not successful."), "then the outcome (saw \"" + b.text + "\")");
    s.Answer(b, IDOK);
    ExpectPutBack(s, "The update file k78b.rtp changed while the update was using it.",
                  "Unpack the update again, into a new folder, and start VantrellPatch.exe from there.");
    ExpectAsBefore(s, "base", 1);
    s.Check(!FileExists(s.install + "\\evil.dll"), "evil.dll is not installed");
    s.CheckLog("  Row 17  k78b.rtp    result 62, FAILED: the patch file changed after it was checked\r\n"
               "          the patch file k78b.rtp changed after the update checked it against the release seal; the "
               "step used none of it\r\n",
               "names the patch and why its step failed");
    s.Check(s.UpdateLog().find("Vantrell is updated!") == std::string::npos, "the user is not told it is updated");
    return s.Result();
}

// The manifests are judged by the bytes the updater checked, whatever their
// files hold later: once the update has checked and holds them, a Linux
// process rewrites r8base.vtm through a hard link, before the confirmation,
// with a manifest by which Release 8 is not Release 8. The update is
// confirmed all the same.
int SealManifestRewrittenAfterCheck()
{
    Scenario s("seal_manifest_rewritten_after_check");
    SetRegisteredPath(nullptr);
    if (!s.PrepareDemo("base", 7))
        return s.Result();
    s.Seal();
    WriteManifest(s.root + "\\other.vtm", "Vantrell", {{"vido32.exe", "MZ not Release 8"}});
    if (!RewriteOnceChecked(s, "r8base.vtm", "other.vtm", "Confirmation:", "before the confirmation"))
        return s.Result();
    ExpectUpdated(s);
    std::string diff = TreeDifference(DemoRelease(s, "base", 8), s.install);
    s.Check(diff.empty(), "Release 8 byte for byte" + diff);
    s.CheckLog("Confirmation: the installation is Vantrell Release 8, every file checked", "confirms it");
    return s.Result();
}

// While a step runs, another program tries to change its patch file in
// place, to rename it, to delete it, to move the update folder or the folder
// it is in away: the updater holds them, so every try fails and the engine
// reads what was checked.
int SealHeldDuringStep()
{
    Scenario s("seal_held_during_step");
    SetRegisteredPath(nullptr);
    s.PrepareRelease(false);
    s.SetEngineScript("k12lev 0 tamper\nk78b 0 tamper\n* 0\n");
    if (!s.Launch())
        return s.Result();
    SetDir(s, s.install + "\\");
    s.Click(1);
    ExpectUpdated(s, true);
    std::string log = ReadFileText(s.root + "\\engine.log");
    for (const char *step : {"k12lev", "k78b"}) {
        std::string line = std::string("tamper:") + step + ".rtp\twrite=denied\trename=denied\tdelete=denied\tfolder=denied\tparent=denied\n";
        s.Check(log.find(line) != std::string::npos, std::string("every try to swap ") + step + ".rtp was denied");
        s.Check(ReadFileText(s.release + "\\" + step + ".rtp") == std::string("test patch ") + step,
                std::string(step) + ".rtp is as sealed");
    }
    // Each step's call came right after the hash the seal lists for its
    // patch file (export ordinal 5).
    int calls = 0, bound = 0;
    std::string expected;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 7, "expect:") == 0) {
            expected = line.substr(7);
        } else if (line.compare(0, 4, "run:") != 0 && line.compare(0, 7, "tamper:") != 0) {
            ++calls;
            const std::string file = line.substr(1, line.find('"', 1) - 1);
            const std::string sealed = ReadFileText(s.release + "\\" + file);
            bound += expected == file + "\t" + Hex(Sha256Of(sealed.data(), sealed.size()));
            expected.clear();
        }
    }
    s.Check(calls > 0 && bound == calls, "each of the " + std::to_string(calls) +
                                              " steps was handed its patch file's sealed hash first (" +
                                              std::to_string(bound) + " were)");
    if (log.find("tamper:") == std::string::npos || log.find("=done") != std::string::npos || bound != calls)
        std::printf("---- engine.log ----\n%s---- end ----\n", log.c_str());
    return s.Result();
}

// A DLL of each name the updater loads once it runs (the engine's imports
// among them) planted in the release folder and in the folder the updater is
// started from, after the seal, with Wine taking what it finds there as
// Windows would: none is loaded, and the update goes on to Release 8. The
// updater's own imports must be known DLLs, which Windows never looks for in
// a folder (Wine has no known DLLs and would take them from there).
int PlantedDlls()
{
    int failures = 0;
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string bin = fs::path(self).parent_path().string();
    const std::vector<std::string> updater = ImportedDlls(bin + "\\VantrellPatch.exe");
    auto imported = [&](const std::string &name) { return std::find(updater.begin(), updater.end(), name) != updater.end(); };
    std::vector<std::string> names = updater;
    for (const std::string &name : ImportedDlls(bin + "\\PATCHW32.dll"))
        names.push_back(name);
    for (const LaterLoadedDll &later : kLaterLoadedDlls)
        names.push_back(later.name);
    {
        Scenario s("planted_dlls");
        s.Check(imported("kernel32.dll"), "the updater's imports are read");
        for (const std::string &name : updater)
            s.Check(IsKnownDll(name), "the updater imports " + name + ", a known DLL");
        failures += s.Result();
    }
    // Every other name once.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string &name) { return imported(name) && IsKnownDll(name); }),
                names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &name : names) {
        Scenario s("planted_" + name.substr(0, name.rfind('.')));
        SetRegisteredPath(nullptr);
        if (!s.PrepareDemo("base", 7)) {
            failures += s.Result();
            continue;
        }
        s.Seal();
        const std::string elsewhere = s.root + "\\elsewhere";
        s.Check(PlantDll(bin, s.release, name) && PlantDll(bin, elsewhere, name),
                name + " is planted in the release folder and in the current directory");
        PreferFoundDll prefer("VantrellPatch.exe", name);
        s.Check(prefer.Set(), "Wine takes a " + name + " it finds on the search path");
        if (s.Launch(elsewhere)) {
            SetDir(s, s.install + "\\");
            s.Click(1);
            ExpectUpdated(s);
            std::string diff = TreeDifference(DemoRelease(s, "base", 8), s.install);
            s.Check(diff.empty(), "Release 8 byte for byte" + diff);
        }
        DWORD code = 0;
        s.WaitForExit(5000);
        GetExitCodeProcess(s.pi.hProcess, &code);
        s.Check(code != PLANTED_DLL_EXIT, "the planted " + name + " was never loaded");
        failures += s.Result();
    }
    return failures ? 1 : 0;
}
