// Why holding is enough: a file opened with FILE_SHARE_READ alone cannot be
// opened for writing, renamed or deleted by anyone while the handle is open,
// and a folder held without FILE_SHARE_DELETE cannot be renamed or removed.
// With every folder from the volume's root held, and none a reparse point,
// the path names exactly the files held, so the engine, which opens a patch
// by its name for reading with FILE_SHARE_READ, and the loader, which maps
// the DLL by its path, get the bytes that were checked.
#include <windows.h>

#include "ReleaseFiles.h"

#include "ReleaseManifest.h"
#include "SealPublicKey.h"
#include "SealRead_win32.h"
#include "Win32Result.h"
#include "patchw32.h"
#include "patch_result.h"

namespace {

// Every other opener may read, none may rename or delete.
const DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct HeldFolder {
    std::vector<HANDLE> handles;  // from the root down
    std::wstring path;            // with its trailing backslash
};
HeldFolder g_folder;

// The engine stays held as long as it is loaded: for the program's life.
HANDLE g_engineFile = INVALID_HANDLE_VALUE;

const wchar_t kEngineName[] = L"" PATCH_ENGINE_DLL_NAME;

// Seal and release names are plain ASCII (IsSealName).
std::wstring Wide(const std::string &name) { return std::wstring(name.begin(), name.end()); }

void LetFolderGo()
{
    for (HANDLE h : g_folder.handles)
        CloseHandle(h);
    g_folder = HeldFolder();
}

// `path` itself, never what a reparse point there leads to. Listing a
// folder is data access: a handle with attributes access alone would take
// no part in the sharing checks.
HANDLE OpenNoFollow(const std::wstring &path, bool folder)
{
    DWORD access = folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE : GENERIC_READ;
    DWORD share = folder ? kFolderShare : FILE_SHARE_READ;
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_SEQUENTIAL_SCAN);
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

// True when `h` is a folder (or a file) and no reparse point.
bool IsPlain(HANDLE h, bool folder)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// The folder's path with every link and junction resolved, as "\\?\C:\a\b".
bool FinalPath(const std::wstring &folder, std::wstring &path)
{
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    path.assign(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= path.size())
        return false;
    path.resize(n);
    return true;
}

// "\\?\C:\a\b" -> "C:\" and {"a", "b"}; "\\?\UNC\server\share\a" ->
// "\\server\share\" and {"a"}. False for any other form.
bool SplitFinalPath(const std::wstring &path, std::wstring &root, std::vector<std::wstring> &names)
{
    std::wstring rest;
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        size_t server = path.find(L'\\', 8);
        size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        root = L"\\\\" + path.substr(8, share == std::wstring::npos ? std::wstring::npos : share - 8) + L"\\";
        rest = share == std::wstring::npos ? std::wstring() : path.substr(share + 1);
    } else if (path.compare(0, 4, L"\\\\?\\") == 0 && path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
        root = path.substr(4, 3);
        rest = path.substr(7);
    } else {
        return false;
    }
    names.clear();
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        if (end > start)
            names.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

ReleaseDamage FolderDamage(int result)
{
    LetFolderGo();
    ReleaseDamage d;
    d.result = result;
    return d;
}

ReleaseDamage FileDamage(int result, const std::string &name)
{
    ReleaseDamage d;
    d.result = result;
    d.file = name;
    return d;
}

// Opens `name` in the held folder, checks its size and SHA-256 against the
// seal through that one handle, keeps its bytes in `bytes` when given (at
// most `maxKept`), and gives the handle, still open, in `held`.
ReleaseDamage OpenChecked(const std::string &name, HANDLE &held, std::vector<uint8_t> *bytes, uint64_t maxKept)
{
    held = INVALID_HANDLE_VALUE;
    uint64_t sealed = 0;
    if (!g_releaseSeal.SealedSize(name, sealed))
        return FileDamage(kPatchNotAsSealed, name);
    HANDLE h = OpenNoFollow(g_folder.path + Wide(name), false);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        int r = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kPatchFileUnreadable
                                                                               : ResultFromWin32Error(error);
        bool told = r == kPatchFileUnreadable || r == kPatchFileInUse || r == kPatchAccessDenied;
        return FileDamage(told ? r : kPatchNotAsSealed, name);
    }
    LARGE_INTEGER size;
    if (!IsPlain(h, false) || !GetFileSizeEx(h, &size) || static_cast<uint64_t>(size.QuadPart) != sealed ||
        (bytes != nullptr && sealed > maxKept)) {
        CloseHandle(h);
        return FileDamage(kPatchNotAsSealed, name);
    }
    Sha256 sha;
    std::vector<uint8_t> buffer(1 << 20);
    if (bytes != nullptr)
        bytes->clear();
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            CloseHandle(h);
            return FileDamage(kPatchIoError, name);
        }
        if (got == 0)
            break;
        total += got;
        if (total > sealed)
            break;  // grown: it is not the sealed file
        sha.Update(buffer.data(), got);
        if (bytes != nullptr)
            bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + got);
    }
    ReleaseDamage d = g_releaseSeal.Match(name, total, sha.Final());
    if (d.Found()) {
        CloseHandle(h);
        return d;
    }
    held = h;
    return d;
}

}  // namespace

void LetReleaseFolderGo() { LetFolderGo(); }

ReleaseDamage HoldReleaseFolder(const std::wstring &folder)
{
    LetFolderGo();
    std::wstring finalPath, root;
    std::vector<std::wstring> names;
    if (!FinalPath(folder, finalPath) || !SplitFinalPath(finalPath, root, names))
        return FolderDamage(kPatchFileUnreadable);
    std::wstring path = root;
    for (size_t i = 0; i <= names.size(); ++i) {
        if (i > 0)
            path += names[i - 1] + L"\\";
        HANDLE h = OpenNoFollow(path, true);
        if (h == INVALID_HANDLE_VALUE)
            return FolderDamage(ResultFromWin32Error(GetLastError()));
        g_folder.handles.push_back(h);
        if (!IsPlain(h, true))
            return FolderDamage(kPatchLinkInPath);
    }
    g_folder.path = path;
    // The engine finds the patch files by name in the current directory: it
    // is this held path, not the one the folder was reached by.
    if (!SetCurrentDirectoryW(path.c_str()))
        return FolderDamage(ResultFromWin32Error(GetLastError()));
    HANDLE seal = INVALID_HANDLE_VALUE;
    std::vector<uint8_t> bytes(kSealMaxBytes + 1);
    seal = OpenNoFollow(path + Wide(kSealFileName), false);
    if (seal == INVALID_HANDLE_VALUE)
        return FileDamage(kPatchFileUnreadable, kSealFileName);
    const bool plain = IsPlain(seal, false);
    const int read = plain ? ReadSealBytes(seal, bytes) : kPatchOk;
    CloseHandle(seal);
    if (!plain)
        return FileDamage(kPatchSealDamaged, kSealFileName);
    if (read != kPatchOk)
        return FileDamage(read, kSealFileName);
    return g_releaseSeal.Accept(bytes, kBuiltInSealKey);
}

EngineBindResult BindSealedEngine(ReleaseDamage &damage)
{
    damage = ReleaseDamage();
    std::wstring path = g_folder.path + kEngineName;
    if (g_folder.path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return kEngineMissing;
    HANDLE h = INVALID_HANDLE_VALUE;
    damage = OpenChecked(PATCH_ENGINE_DLL_NAME, h, nullptr, 0);
    if (damage.Found())
        return kEngineMissing;
    EngineBindResult r = BindPatchEngineFrom(path.c_str());
    if (r == kEngineBound)
        g_engineFile = h;
    else
        CloseHandle(h);
    return r;
}

struct CReleaseFiles::Held {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Held()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

CReleaseFiles::CReleaseFiles() = default;
CReleaseFiles::~CReleaseFiles() = default;

ReleaseDamage CReleaseFiles::Open()
{
    Close();
    if (g_folder.path.empty() || !g_releaseSeal.Accepted())
        return FileDamage(kPatchFileUnreadable, kSealFileName);
    for (const std::string &name : ReleaseFilesUsed()) {
        std::unique_ptr<Held> held(new Held);
        bool manifest = name.size() > 4 && name.compare(name.size() - 4, 4, ".vtm") == 0;
        ManifestSource source;
        source.name = name;
        ReleaseDamage d = OpenChecked(name, held->h, manifest ? &source.bytes : nullptr, kManifestMaxBytes);
        if (d.Found()) {
            Close();
            return d;
        }
        m_held.push_back(std::move(held));
        if (manifest)
            m_manifests.push_back(std::move(source));
    }
    return ReleaseDamage();
}

void CReleaseFiles::Close()
{
    m_held.clear();
    m_manifests.clear();
}
