#include "Driver.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ExeDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path().string();
}

struct Find {
    DWORD pid;
    const char *cls;
    const char *title;
    const std::vector<HWND> *skip;
    bool needBoxText;
    HWND found;
};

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

void WriteFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) { return fs::exists(path); }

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

Scenario::Scenario(const std::string &name) : m_name(name)
{
    root = "C:\\vt-ui\\" + name;
    std::error_code ec;
    fs::remove_all(root, ec);
    release = root + "\\release";
    install = root + "\\Vantrell";
    fs::create_directories(release);
    SetEnvironmentVariableA("VANTRELL_TEST_ENGINE_SCRIPT", (root + "\\script.txt").c_str());
    SetEnvironmentVariableA("VANTRELL_TEST_ENGINE_LOG", (root + "\\engine.log").c_str());
}

Scenario::Scenario(const std::string &name, const std::string &releaseDir) : release(releaseDir), m_name(name) {}

Scenario::~Scenario()
{
    if (pi.hProcess) {
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

bool Scenario::Check(bool ok, const std::string &what)
{
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", m_name.c_str(), what.c_str());
    std::fflush(stdout);
    if (!ok)
        m_failures.push_back(what);
    return ok;
}

int Scenario::Result() const
{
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
    WriteFile(install + "\\vido32.exe", "MZ Vantrell 6.0C");
}

void Scenario::SetEngineScript(const std::string &script) { WriteFile(root + "\\script.txt", script); }

std::vector<std::string> Scenario::EngineLog() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(root + "\\engine.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Scenario::Launch()
{
    std::string exe = release + "\\VantrellPatch.exe";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, release.c_str(), &si, &pi))
        return Check(false, "the updater starts");
    m_dialog = WaitWindow("#32770", "Vantrell", 15000);
    m_seenBoxes.push_back(m_dialog);  // it has unnamed statics too, but is no box
    return Check(m_dialog != nullptr, "the update dialog opens");
}

bool Scenario::WaitForExit(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }

void Scenario::Click(int id)
{
    // Posted, as a mouse click is: the driver must stay free to answer the
    // boxes that the command opens.
    PostMessageA(Control(id), BM_CLICK, 0, 0);
}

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

HWND Scenario::FindProgress() const
{
    Find f{pi.dwProcessId, "#32770", "Updating ...", nullptr, false, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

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
    if (box.hwnd)
        PostMessageA(GetDlgItem(box.hwnd, button), BM_CLICK, 0, 0);
    Sleep(100);
}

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
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    int stride = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + stride * h;
    char name[64];
    std::snprintf(name, sizeof name, "-%02d-", ++m_shot);
    std::ofstream out(std::string(dir) + "\\" + m_name + name + stage + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char *>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char *>(&bi.bmiHeader), sizeof bi.bmiHeader);
    out.write(static_cast<const char *>(bits), stride * h);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}
