/*
 * Reads a program's imports straight from the bytes of its file, without loading it, and sets up
 * planted DLLs for a test: one function copies the DLL into place, and PreferFoundDll changes
 * Wine's load order in the registry for as long as it lives.
 */
#include "PlantedDlls.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Little-endian fields of the file; 0 past its end.
template <class T>
T Get(const std::string &b, size_t at)
{
    // A field that is cut off reads as 0, so a short or empty file fails the header checks instead
    // of being read out of bounds.
    T v = 0;
    if (at + sizeof v <= b.size())
        std::memcpy(&v, &b[at], sizeof v);
    return v;
}
uint32_t Get32(const std::string &b, size_t at) { return Get<uint32_t>(b, at); }
uint16_t Get16(const std::string &b, size_t at) { return Get<uint16_t>(b, at); }

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return s;
}

}  // namespace

std::vector<std::string> ImportedDlls(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    // The DOS header keeps the offset of the PE header at 0x3C.
    const size_t pe = Get32(b, 0x3C);
    if (b.compare(0, 2, "MZ") != 0 || Get32(b, pe) != 0x4550 || Get16(b, pe + 24) != 0x10B)  // "PE\0\0", PE32
        return names;
    // The optional header begins 24 bytes after `pe` (4 of signature, 20 of file header) and the
    // section table follows it. With pe = 0x80 and an optional header of 0xE0 bytes, the table is
    // at 0x178.
    const size_t sections = pe + 24 + Get16(b, pe + 20);
    const uint16_t count = Get16(b, pe + 6);
    // Turns an address in the loaded image into a file offset through the section that holds it:
    // with a section at 0x5000 whose data starts at 0x2400 in the file, 0x5010 becomes 0x2410. An
    // address in no section gives the file's size, which ends the loop below.
    auto offset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < count; ++i) {
            size_t s = sections + 40 * i;
            uint32_t va = Get32(b, s + 12), size = std::max(Get32(b, s + 8), Get32(b, s + 16));
            if (rva >= va && rva < va + size)
                return rva - va + Get32(b, s + 20);
        }
        return b.size();
    };
    // Data directory 1, the import table: one 20-byte descriptor per DLL,
    // its name at offset 12, ended by one of zeros.
    for (size_t d = offset(Get32(b, pe + 24 + 96 + 8)); d + 20 <= b.size() && Get32(b, d + 12) != 0; d += 20) {
        size_t name = offset(Get32(b, d + 12));
        if (name >= b.size())
            break;
        names.push_back(Lower(b.substr(name, b.find('\0', name) - name)));
    }
    return names;
}

bool IsKnownDll(const std::string &name)
{
    // Among the known DLLs that Windows 7, 8, 8.1, 10 and 11 all list.
    static const char *const known[] = {"advapi32.dll", "comdlg32.dll", "gdi32.dll",   "imm32.dll",  "kernel32.dll",
                                        "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "rpcrt4.dll", "sechost.dll",
                                        "shell32.dll",  "shlwapi.dll",  "user32.dll",   "ws2_32.dll", "ntdll.dll"};
    // The whole name is compared, extension included, so "kernel32" without ".dll" is not found.
    return std::find_if(std::begin(known), std::end(known), [&](const char *k) { return Lower(name) == k; }) !=
           std::end(known);
}

// Found where the binaries call LoadLibrary (objdump -d, every call through
// its import): our own load of the engine aside, only these.
const std::vector<LaterLoadedDll> kLaterLoadedDlls = {
    {"netapi32.dll", "libgcrypt's entropy gatherer, for random numbers"},
    {"advapi32.dll", "the C runtime's rand_s"},
    {"libgcc_s_dw2-1.dll", "libgcc's unwind registration, when a module of that name is loaded already"},
};

bool PlantDll(const std::string &binDir, const std::string &folder, const std::string &name)
{
    // The result is ignored because the folder may exist already; the copy decides, and it
    // replaces a file of that name.
    CreateDirectoryA(folder.c_str(), nullptr);
    return CopyFileA((binDir + "\\planted\\planted.dll").c_str(), (folder + "\\" + name).c_str(), FALSE) != 0;
}

PreferFoundDll::PreferFoundDll(const std::string &program, const std::string &name)
{
    // Wine names the override by the DLL without its extension: "Foo.DLL" becomes "foo". Lowering
    // comes first so that an upper-case extension matches too.
    m_stem = Lower(name);
    if (m_stem.size() > 4 && m_stem.compare(m_stem.size() - 4, 4, ".dll") == 0)
        m_stem.resize(m_stem.size() - 4);
    HKEY key = nullptr;
    const std::string path = "Software\\Wine\\AppDefaults\\" + program + "\\DllOverrides";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // Kept before the value is written, so that the destructor closes the key even if the write
    // fails.
    m_key = key;
    const char order[] = "native,builtin";
    // sizeof counts the terminating NUL, which a REG_SZ value should include.
    m_set = RegSetValueExA(key, m_stem.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(order), sizeof order) ==
            ERROR_SUCCESS;
}

PreferFoundDll::~PreferFoundDll()
{
    // Null when the key could not be opened. Only the value is deleted; the key itself stays in
    // the registry.
    if (m_key != nullptr) {
        RegDeleteValueA(static_cast<HKEY>(m_key), m_stem.c_str());
        RegCloseKey(static_cast<HKEY>(m_key));
    }
}
