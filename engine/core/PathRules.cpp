/*
 * Decides whether a path from a patch may name a file, by rules that hold on Windows whatever the
 * platform. IsSafeEntryPath splits the path at each '/' and passes every part to IsSafeComponent,
 * which also asks IsDeviceName. The first part refused refuses the path.
 */
#include "PathRules.h"

#include <cctype>
#include <vector>

#include "PatchFormat.h"

namespace {

bool IsDeviceName(std::string component)
{
    // CON, NUL, COM1... are devices whatever extension follows them.
    size_t dot = component.find('.');
    // Cut at the first dot, then blanks trimmed: "nul .tar.gz" becomes "nul ", "NUL " and at last
    // "NUL".
    if (dot != std::string::npos)
        component.resize(dot);
    for (char &c : component)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!component.empty() && (component.back() == ' '))
        component.pop_back();
    static const char *const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *n : names)
        if (component == n)
            return true;
    // Exactly one digit: COM1 is refused, COM10 is not.
    if (component.size() == 4 && (component.compare(0, 3, "COM") == 0 || component.compare(0, 3, "LPT") == 0) &&
        component[3] >= '0' && component[3] <= '9')
        return true;
    return false;
}

bool IsSafeComponent(const std::string &c)
{
    if (c.empty() || c == "." || c == "..")
        return false;
    // Windows drops trailing dots and blanks, which would make two names one.
    if (c.back() == '.' || c.back() == ' ')
        return false;
    // As unsigned char, bytes from 0x80 up, as in UTF-8 names, are not taken for negative values
    // below 0x20.
    for (unsigned char ch : c) {
        if (ch < 0x20 || ch == 0x7f)
            return false;
        switch (ch) {
        case ':':  // drive letters and alternate data streams
        case '\\':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
            return false;
        default:
            break;
        }
    }
    if (IsDeviceName(c))
        return false;
    // Our own temporary and journal names are never patch targets.
    static const char *const reserved[] = {".vtnew~", ".vtold~", ".vtbak~"};
    for (const char *r : reserved) {
        std::string suffix(r);
        // The size is compared first because the subtraction would wrap for a name shorter than
        // the suffix.
        if (c.size() >= suffix.size() && c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0)
            return false;
    }
    if (c.compare(0, 9, ".vtpatch.") == 0)
        return false;
    return true;
}

}  // namespace

bool IsSafeEntryPath(const std::string &path)
{
    if (path.empty() || path.size() > kMaxPathBytes || path[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // Folders are held to the same rules as the file name, so "aux/a.txt" fails. "a//b" and
        // "a/" give an empty part, which is refused too.
        std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeComponent(component))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}
