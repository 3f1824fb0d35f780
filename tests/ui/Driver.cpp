/*
 * Runs another process, the updater, through its real windows and lays out the folders it works
 * on. A Scenario prepares a release folder and an installation, seals the release, starts the
 * updater, then finds its windows by process id, class and caption. The process handles, the
 * dialog handle and the list of boxes already seen are shared between its methods, so the updater
 * has to be started and its dialog found before anything is clicked or a message box awaited.
 * Failed checks are collected and decide the result. The free functions write and compare files
 * and set the registry entry, and two guard classes disturb the updater until they are destroyed.
 */
#include "Driver.h"

#include <tlhelp32.h>

#include "PatchChain.h"
#include "ReleaseManifest.h"
#include "SealFolder.h"
#include "SealKeyFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The updater, the engines and the file-holding helper are all looked up from here, so the
// driver's current directory does not matter.
std::string ExeDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path().string();
}

// Search terms and result, passed through the one LPARAM of EnumWindows. A null cls, title or skip
// puts no condition on the window, and found stays null when nothing matches.
struct Find {
    DWORD pid;
    const char *cls;
    const char *title;
    const std::vector<HWND> *skip;
    bool needBoxText;
    HWND found;
};

// TRUE asks EnumWindows for the next window and FALSE ends the search, so the first window that
// passes every test is the one found.
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp)
{
    auto *f = reinterpret_cast<Find *>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != f->pid || !IsWindowVisible(hwnd))
        return TRUE;
    if (f->cls && ClassNameOf(hwnd) != f->cls)
        return TRUE;
    // The caption as the system keeps it: asking the window would wait while
    // the updater is busy in an engine call.
    char title[256] = "";
    GetWindowTextA(hwnd, title, sizeof title);
    if (f->title && strcmp(title, f->title) != 0)
        return TRUE;
    // 0xFFFF is the id a message box gives its text. Dialogs share the class #32770 with message
    // boxes, so this control is what tells them apart; WaitBox reads the text from the same id.
    if (f->needBoxText && GetDlgItem(hwnd, 0xFFFF) == nullptr)
        return TRUE;
    if (f->skip) {
        for (HWND s : *f->skip)
            if (s == hwnd)
                return TRUE;
    }
    f->found = hwnd;
    return FALSE;
}

}  // namespace

// Missing parent folders are created first, so callers can name a file in a folder that does not
// exist yet. Binary mode keeps "\r\n" and the byte count as given, which the sizes and hashes in
// the manifests rely on.
void WriteFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that is missing or cannot be opened reads as "", so a log that has not been written yet
// simply looks empty to the callers.
std::string ReadFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) { return fs::exists(path); }

bool InBackupFolder(const std::string &relative)
{
    // Only something inside the folder counts: "backup\a.txt" is true, while a plain file named
    // "backup" has no backslash and is false.
    size_t slash = relative.find('\\');
    std::string top = relative.substr(0, slash);
    if (slash == std::string::npos || top.compare(0, 6, "backup") != 0)
        return false;
    if (top == "backup")
        return true;
    // "backup (N)"
    if (top.size() < 10 || top.compare(6, 2, " (") != 0 || top.back() != ')')
        return false;
    // The digits lie between the 8 characters of "backup (" and the closing bracket. "backup (12)"
    // has 11 characters, so 11 - 9 = 2 are taken from position 8, giving "12". The length test
    // above guarantees at least one.
    std::string n = top.substr(8, top.size() - 9);
    return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

// Indexes the expected files by relative path, strikes out each one met in the actual tree, and
// reports what is left as missing. Only regular files count, so an extra empty folder is no
// difference. Each finding starts with a space, so callers can append the result straight to a
// message.
std::string TreeDifference(const std::string &expected, const std::string &actual)
{
    std::string diff;
    std::map<std::string, std::string> want;
    for (const auto &e : fs::recursive_directory_iterator(expected))
        if (e.is_regular_file())
            want[fs::relative(e.path(), expected).string()] = e.path().string();
    for (const auto &e : fs::recursive_directory_iterator(actual)) {
        std::string rel = fs::relative(e.path(), actual).string();
        if (!e.is_regular_file() || rel == "VantrellPatch.log" || InBackupFolder(rel))
            continue;
        auto it = want.find(rel);
        if (it == want.end())
            diff += " extra:" + rel;
        else if (ReadFileText(it->second) != ReadFileText(e.path().string()))
            diff += " differs:" + rel;
        if (it != want.end())
            want.erase(it);
    }
    for (const auto &[rel, path] : want)
        diff += " missing:" + rel;
    return diff;
}

// Size and hash come from the content passed in, not from a file on disk, so a manifest can
// describe files that were never written, as PrepareRelease does for vidopro.dll.
void WriteManifest(const std::string &path, const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &files)
{
    ReleaseManifest m;
    m.release = 8;
    m.name = name;
    for (const auto &[file, content] : files) {
        ManifestEntry e;
        e.path = file;
        e.size = content.size();
        e.hash = Sha256Of(content.data(), content.size());
        m.entries.push_back(e);
    }
    std::vector<uint8_t> bytes = WriteReleaseManifest(m);
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Starts the helper with its output on a pipe and blocks until it reports, so the file is already
// open when the constructor returns. If any step fails, Held() is false and the caller has to
// check it.
HeldFile::HeldFile(const std::string &path)
{
    // tests/helpers/HoldFile.cpp, beside the driver.
    std::string helper = ExeDir() + "\\hold_file.exe";
    std::string cmd = "\"" + helper + "\" \"" + path + "\" 600";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return;
    // The helper should inherit only the write end; the read end stays with the driver.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    bool started = CreateProcessA(helper.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &m_pi);
    // The driver's own copy of the write end must be closed before reading. While it is open the
    // pipe never ends, and the read below would hang if the helper exited without a word.
    CloseHandle(writeEnd);
    char buf[8] = {};
    DWORD got = 0;
    if (started)
        ReadFile(readEnd, buf, 4, &got, nullptr);  // "held": the file is open
    CloseHandle(readEnd);
    m_held = started && std::string(buf, got) == "held";
}

// Ending the helper makes Windows close the file it holds. The wait lets that happen before the
// caller clicks Update again. Clearing m_pi makes a second call harmless, which the destructor
// needs after an explicit Release.
void HeldFile::Release()
{
    if (m_pi.hProcess) {
        TerminateProcess(m_pi.hProcess, 0);
        WaitForSingleObject(m_pi.hProcess, 5000);
        CloseHandle(m_pi.hProcess);
        CloseHandle(m_pi.hThread);
        m_pi = {};
    }
    m_held = false;
}

SuspendedProcess::SuspendedProcess(DWORD processId)
{
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // test in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 t = {};
    // Thread32First fails unless dwSize is set beforehand.
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t)) {
        if (t.th32OwnerProcessID != processId)
            continue;
        HANDLE h = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID);
        // Only threads that were really suspended are kept, so the destructor resumes each one
        // exactly once; the other handles are closed here.
        if (h != nullptr && SuspendThread(h) != static_cast<DWORD>(-1))
            m_threads.push_back(h);
        else if (h != nullptr)
            CloseHandle(h);
    }
    CloseHandle(snapshot);
}

SuspendedProcess::~SuspendedProcess()
{
    for (HANDLE h : m_threads) {
        ResumeThread(h);
        CloseHandle(h);
    }
}

// The key is deleted first so that no value of an earlier scenario survives. The path goes into
// the key's default value, and its size is in bytes with the terminating null: 4 characters give
// (4 + 1) * 2 = 10.
void SetRegisteredPathW(const std::wstring &value)
{
    const wchar_t key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe";
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
    }
}

void SetRegisteredPath(const char *value)
{
    const char key[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vido32.exe";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    if (value == nullptr)
        return;
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), static_cast<DWORD>(strlen(value) + 1));
        RegCloseKey(h);
    }
}

// Starts from an empty folder under the scenario's name. The installation path is only set, not
// created, so a scenario can point it elsewhere before preparing. The two variables go into the
// driver's own environment, which the updater inherits when it is started.
Scenario::Scenario(const std::string &name) : m_name(name)
{
    root = "C:\\vt-ui\\" + name;
    // With an error code instead of exceptions, a first run without the folder just skips the loop
    // and the removal.
    std::error_code ec;
    // A read-only file left by an earlier run would stop the removal.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root, ec);
    release = root + "\\release";
    install = root + "\\Vantrell";
    fs::create_directories(release);
    SetEnvironmentVariableA("VANTRELL_TEST_ENGINE_SCRIPT", (root + "\\script.txt").c_str());
    SetEnvironmentVariableA("VANTRELL_TEST_ENGINE_LOG", (root + "\\engine.log").c_str());
}

// Laid out, and sealed, by whoever laid it out.
Scenario::Scenario(const std::string &name, const std::string &releaseDir) : release(releaseDir), m_name(name)
{
    // Keeps Launch and Start from sealing the folder again. root and install stay empty in this
    // form.
    sealed = true;
}

Scenario::~Scenario()
{
    // A scenario may return early with the updater still open; it is ended here so that it does
    // not outlive its scenario. The wait of 0 only asks whether it is still running.
    if (pi.hProcess) {
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

// Hands ok back so that a caller can record a failure and return in one statement. The flush keeps
// the output complete should the driver itself stop abruptly.
bool Scenario::Check(bool ok, const std::string &what)
{
    if (!ok || !quiet)
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", m_name.c_str(), what.c_str());
    std::fflush(stdout);
    if (!ok)
        m_failures.push_back(what);
    return ok;
}

int Scenario::Result() const
{
    if (!quiet)
        std::printf("%s: %zu failure(s)\n", m_name.c_str(), m_failures.size());
    return m_failures.empty() ? 0 : 1;
}

void Scenario::PrepareRelease(bool realEngine)
{
    std::string bin = ExeDir();
    fs::copy_file(bin + "\\VantrellPatch.exe", release + "\\VantrellPatch.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(realEngine ? bin + "\\PATCHW32.dll" : bin + "\\testengine\\PATCHW32.dll",
                  release + "\\PATCHW32.dll", fs::copy_options::overwrite_existing);
    WriteFile(release + "\\readme.txt", "Vantrell Release 8 update: test readme.\r\n");
    for (const ChainStep &step : kChainSteps)
        WriteFile(release + "\\" + step.name + ".rtp", std::string("test patch ") + step.name);
    WriteFile(install + "\\vido32.exe", "MZ Vantrell 6.0C");
    // This content must stay the same, byte for byte, as the vido32.exe written above, or the
    // small installation no longer matches the base manifest.
    WriteManifest(release + "\\r8base.vtm", "Vantrell", {{"vido32.exe", "MZ Vantrell 6.0C"}});
    WriteManifest(release + "\\r8pro.vtm", "Vantrell Pro", {{"vido32.exe", "MZ Vantrell Pro 6.0C"}, {"vidopro.dll", "pro"}});
}

// Builds on PrepareRelease and then replaces parts of it: the demo's patches overwrite the
// placeholder files, and the small installation gives way to the demo's. ("base", 6) copies
// releases\base\r6.
bool Scenario::PrepareDemo(const std::string &edition, int fromRelease)
{
    char dir[MAX_PATH] = "";
    if (GetEnvironmentVariableA("VANTRELL_DEMO_DIR", dir, MAX_PATH) == 0)
        return Check(false, "VANTRELL_DEMO_DIR names the generated demo");
    demo = dir;
    PrepareRelease(true);
    for (const auto &e : fs::directory_iterator(demo + "\\patches"))
        fs::copy_file(e.path(), release + "\\" + e.path().filename().string(), fs::copy_options::overwrite_existing);
    // The small installation has to go first, because fs::copy without an overwrite option fails
    // on a file that already exists.
    fs::remove_all(install);
    fs::copy(demo + "\\releases\\" + edition + "\\r" + std::to_string(fromRelease), install,
             fs::copy_options::recursive);
    return true;
}

std::string Scenario::UpdateLog() const { return ReadFileText(install + "\\VantrellPatch.log"); }

void Scenario::CheckLog(const std::string &text, const std::string &what)
{
    std::string log = UpdateLog();
    if (!Check(log.find(text) != std::string::npos, "the log " + what + " (\"" + text + "\")"))
        std::printf("---- VantrellPatch.log ----\n%s---- end ----\n", log.c_str());
}

void Scenario::SetEngineScript(const std::string &script) { WriteFile(root + "\\script.txt", script); }

// The steps and the run's actions share one engine.log. This takes the step lines and leaves the
// "run:" lines to RunLog; "expect:" lines are in neither.
std::vector<std::string> Scenario::EngineLog() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(root + "\\engine.log"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "run:") != 0 && line.compare(0, 7, "expect:") != 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Scenario::RunLog() const
{
    std::vector<std::string> actions;
    std::istringstream in(ReadFileText(root + "\\engine.log"));
    // The action stands between "run:" and the first tab: in "run:begin" the tab follows at
    // position 9, so 9 - 4 = 5 characters give "begin". Without a tab, the rest of the line is
    // taken.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "run:") == 0)
            actions.push_back(line.substr(4, line.find('\t') - 4));
    return actions;
}

namespace {

// The quotes keep a path with spaces together as one argument. No environment is passed, so the
// updater gets the driver's, including the variables the scenario has set.
bool StartUpdater(const std::string &exe, const std::string &dir, PROCESS_INFORMATION &pi)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    return CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi) != 0;
}

}  // namespace

void Scenario::Seal(const std::string &releaseName, SealKey which)
{
    SealPrivateKey key;
    SealPublicKey publicKey;
    std::string error;
    // kOther signs with a key made on the spot, kBuild with the one from the build's key file.
    // Without a key nothing is sealed and r becomes 1, so the check below fails with the reader's
    // error.
    bool haveKey = which == SealKey::kOther ? MakeSealKey(key, publicKey)
                                            : ReadSealPrivateKey(VANTRELL_SEAL_KEY_FILE, key, publicKey, error);
    int r = haveKey ? SealFolder(release, releaseName, key, error) : 1;
    Check(r == 0, "the release folder is sealed" + (error.empty() ? std::string() : ": " + error));
    sealed = true;
}

bool Scenario::Launch(const std::string &cwd)
{
    if (!sealed)
        Seal();
    if (!StartUpdater(release + "\\VantrellPatch.exe", cwd.empty() ? release : cwd, pi))
        return Check(false, "the updater starts");
    return Check(WaitDialog(15000), "the update dialog opens");
}

bool Scenario::Start()
{
    if (!sealed)
        Seal();
    return StartUpdater(release + "\\VantrellPatch.exe", release, pi);
}

bool Scenario::WaitDialog(DWORD ms)
{
    m_dialog = WaitWindow("#32770", "Vantrell", ms);
    if (m_dialog != nullptr)
        m_seenBoxes.push_back(m_dialog);  // it has unnamed statics too, but is no box
    return m_dialog != nullptr;
}

bool Scenario::WaitForExit(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }

void Scenario::Click(int id)
{
    // Posted, as a mouse click is: the driver must stay free to answer the
    // boxes that the command opens.
    PostMessageA(Control(id), BM_CLICK, 0, 0);
}

// Looks at once and then every 20 ms, so 0 still means one look and 100 means six. Only the sleeps
// are counted, so the real wait can be somewhat longer.
HWND Scenario::WaitWindow(const char *cls, const char *title, DWORD ms)
{
    for (DWORD waited = 0; waited <= ms; waited += 20) {
        Find f{pi.dwProcessId, cls, title, nullptr, false, nullptr};
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
        if (f.found)
            return f.found;
        Sleep(20);
    }
    return nullptr;
}

// A single look without waiting; null means that no progress window is up at this moment.
HWND Scenario::FindProgress() const
{
    Find f{pi.dwProcessId, "#32770", "Updating ...", nullptr, false, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Boxes already returned are skipped, since one that was just answered may still be on the screen.
// When time runs out or the updater exits, the Box comes back with a null hwnd and empty texts,
// which callers see as a failed comparison.
Box Scenario::WaitBox(DWORD ms)
{
    Box box;
    for (DWORD waited = 0; waited <= ms; waited += 20) {
        Find f{pi.dwProcessId, "#32770", nullptr, &m_seenBoxes, true, nullptr};
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
        if (f.found) {
            Sleep(150);  // let it paint, for the screenshot
            m_seenBoxes.push_back(f.found);
            box.hwnd = f.found;
            box.caption = TextOf(f.found);
            box.text = TextOf(GetDlgItem(f.found, 0xFFFF));
            return box;
        }
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(20);
    }
    return box;
}

void Scenario::Answer(const Box &box, int button)
{
    // An empty Box is passed over, so a scenario can go on after a box that never came.
    if (box.hwnd)
        PostMessageA(GetDlgItem(box.hwnd, button), BM_CLICK, 0, 0);
    Sleep(100);
}

// Does nothing unless VANTRELL_SHOTS names a folder. It takes the whole screen, so boxes and the
// windows behind them are in one picture.
void Scenario::Screenshot(const std::string &stage)
{
    char dir[MAX_PATH] = "";
    if (GetEnvironmentVariableA("VANTRELL_SHOTS", dir, MAX_PATH) == 0)
        return;
    Sleep(200);
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A positive height makes the rows run from bottom to top, the order a BMP file uses, so the
    // bits can be written out unchanged.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(mem, old);
    // BMP rows are padded to a multiple of 4 bytes: a width of 1366 needs 4098 bytes and takes
    // 4100.
    int stride = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + stride * h;
    char name[64];
    // The running number keeps the pictures in the order they were taken, as in
    // "disk_full-01-disk-full.bmp".
    std::snprintf(name, sizeof name, "-%02d-", ++m_shot);
    std::ofstream out(std::string(dir) + "\\" + m_name + name + stage + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char *>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char *>(&bi.bmiHeader), sizeof bi.bmiHeader);
    out.write(static_cast<const char *>(bits), stride * h);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}
