// The update folder's files held open while the updater uses them: each is
// opened once, denying others write and delete access, read whole through
// that handle and checked against the release seal; it stays held, so the
// bytes checked are the bytes used (docs/release-seal.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EngineBinding.h"
#include "ReleaseCheck.h"
#include "ReleaseSeal.h"

// Holds every folder from the volume's root down to `folder` (none of them
// a link, junction or other reparse point, none of them to be renamed or
// removed meanwhile), makes it the current directory by that path, reads
// release.sig there and accepts it into g_releaseSeal. Kept until the
// program ends: the engine and the patch files are named by paths through
// these folders.
ReleaseDamage HoldReleaseFolder(const std::wstring &folder);
// Lets the folder go again, for a test that holds one folder after another.
void LetReleaseFolderGo();

// PATCHW32.dll of the held folder, checked against the seal and held while
// it is loaded by that same path. kEngineMissing with no damage when the
// file is not there; damage when it is not as sealed.
EngineBindResult BindSealedEngine(ReleaseDamage &damage);

// The patch files and manifests of the held folder (ReleaseFilesUsed), for
// one update.
class CReleaseFiles {
public:
    CReleaseFiles();
    ~CReleaseFiles();
    // Opens and checks every file; on the first damage, none stays held.
    ReleaseDamage Open();
    // Lets the files go.
    void Close();
    // The manifests' bytes as checked.
    const std::vector<ManifestSource> &Manifests() const { return m_manifests; }

private:
    struct Held;
    std::vector<std::unique_ptr<Held>> m_held;
    std::vector<ManifestSource> m_manifests;
};
