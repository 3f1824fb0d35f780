/*
 * Decides which paths a patch may name and whether two of them would meet on a file system that
 * ignores case. IsSafeEntryPath judges one path alone, component by component. FindPathClash
 * judges a whole list: it sorts the paths by a folded key and compares only neighbours, which is
 * enough because the key puts a folder's contents right behind the folder's own name. That order
 * relies on paths without control characters, which IsSafeEntryPath refuses.
 */
#include "PathRules.h"

#include <algorithm>
#include <cstdint>

#include "NameFold.h"

namespace {

// The engine names its files NAME.vtnew~ and the like, and file systems
// stop at 255 bytes.
constexpr size_t kMaxComponentBytes = 248;

// Shortest forms only, no surrogates, nothing above U+10FFFF: Windows turns
// names into UTF-16, and an overlong "/" or "." must not slip past the checks.
bool IsValidUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp, least;
        if ((b & 0xe0) == 0xc0) {
            len = 2, cp = b & 0x1fu, least = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            len = 3, cp = b & 0x0fu, least = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            len = 4, cp = b & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (len > s.size() - i)
            return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3fu);
        }
        // C0 AF decodes to 0x2F, a "/", but is below the least of 0x80 for two bytes and so
        // refused.
        if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// Characters, not bytes, of valid UTF-8.
size_t CharCount(const std::string &s, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        n += (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80;
    return n;
}

bool IsDeviceName(std::string component)
{
    // CON, NUL, COM1... are devices whatever extension follows them.
    size_t dot = component.find('.');
    if (dot != std::string::npos)
        component.resize(dot);
    component = FoldName(component);
    // Blanks before the extension do not count: "nul .txt" is cut to "nul ", folded to "NUL " and
    // trimmed to "NUL".
    while (!component.empty() && (component.back() == ' '))
        component.pop_back();
    static const char *const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *n : names)
        if (component == n)
            return true;
    bool port = component.compare(0, 3, "COM") == 0 || component.compare(0, 3, "LPT") == 0;
    if (port && component.size() == 4 && component[3] >= '0' && component[3] <= '9')
        return true;
    // Windows takes the superscript digits one to three for ports too.
    static const char *const superscripts[] = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    // A superscript digit is two bytes in UTF-8, hence a size of 5 where a plain digit makes 4.
    for (const char *s : superscripts)
        if (port && component.size() == 5 && component.compare(3, 2, s) == 0)
            return true;
    return false;
}

// Windows (and Wine) answer to made-up 8.3 names such as LONGFI~1.BIN as
// aliases of long names: such a name in a patch could be another entry's file.
bool LooksLikeShortName(const std::string &c)
{
    size_t dot = c.find('.');
    size_t baseEnd = dot == std::string::npos ? c.size() : dot;
    // Also true when there is no tilde at all, since npos is the largest value. A tilde in the
    // extension alone does not make a short name.
    if (c.find('~') >= baseEnd)
        return false;
    size_t base = CharCount(c, 0, baseEnd);
    if (base < 1 || base > 8)
        return false;
    if (dot == std::string::npos)
        return true;
    if (c.find('.', dot + 1) != std::string::npos)
        return false;
    size_t ext = CharCount(c, dot + 1, c.size());
    return ext >= 1 && ext <= 3;
}

bool IsSafeComponent(const std::string &c)
{
    if (c.empty() || c == "." || c == ".." || c.size() > kMaxComponentBytes)
        return false;
    // Windows drops trailing dots and blanks, which would make two names one.
    if (c.back() == '.' || c.back() == ' ')
        return false;
    // The bytes must be unsigned here: as signed chars, those of non-ASCII letters would be
    // negative and be refused as control characters.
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
    return !IsDeviceName(c) && !LooksLikeShortName(c) && !IsEngineName(c);
}

}  // namespace

// Compares the folded name, so other letter cases of the engine's endings and prefix are caught
// too.
bool IsEngineName(const std::string &c)
{
    const std::string folded = FoldName(c);
    static const char *const reserved[] = {".VTNEW~", ".VTOLD~", ".VTBAK~", ".VTRUN~"};
    for (const char *r : reserved) {
        std::string suffix(r);
        if (folded.size() >= suffix.size() &&
            folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return folded.compare(0, 9, ".VTPATCH.") == 0;
}

bool IsSafeEntryPath(const std::string &path)
{
    // The UTF-8 check comes before the components are looked at, because CharCount counts
    // correctly only in valid text.
    if (path.empty() || path.size() > kMaxPathBytes || path[0] == '/' || !IsValidUtf8(path))
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // A doubled or trailing slash gives an empty component, which IsSafeComponent refuses.
        std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeComponent(component))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Counts from zero: `n` 0 gives the first slash. Returns npos when the path has fewer.
size_t NthSlash(const std::string &path, size_t n)
{
    size_t at = path.find('/');
    for (; n > 0 && at != std::string::npos; --n)
        at = path.find('/', at + 1);
    return at;
}

std::string PathSortKey(const std::string &path)
{
    std::string key = FoldName(path);
    // The separator has to sort below every character a name may hold. Left as "/", "A-B" would
    // come between "A" and "A/B", since "-" is lower, and the clash of file "A" with folder "A"
    // would not be seen between neighbours.
    std::replace(key.begin(), key.end(), '/', '\x01');
    return key;
}

const char *PathClashText(PathClash clash)
{
    switch (clash) {
    case PathClash::kOneName: return "one name in two letter cases";
    case PathClash::kFileAsFolder: return "a file where another path needs a folder of that name";
    case PathClash::kOneFolder: return "one folder in two letter cases";
    case PathClash::kNone: break;
    }
    return "";
}

// Expects `earlierKey` not to sort after `laterKey`. `common` receives the number of leading key
// bytes the two share, whatever the answer.
PathClash NeighbourClash(const std::string &earlier, const std::string &earlierKey, const std::string &later,
                         const std::string &laterKey, size_t &common)
{
    const size_t n = std::min(earlierKey.size(), laterKey.size());
    common = 0;
    while (common < n && earlierKey[common] == laterKey[common])
        ++common;
    // "Data" and "data/x" have keys sharing 4 bytes, all of the earlier one, and a separator comes
    // next in the later: a file used as a folder. Equal keys are one name, even when the spelling
    // is the same too.
    if (common == earlierKey.size() && (common == laterKey.size() || laterKey[common] == '\x01'))
        return common == laterKey.size() ? PathClash::kOneName : PathClash::kFileAsFolder;
    const size_t sharedSlashes =
        static_cast<size_t>(std::count(laterKey.begin(), laterKey.begin() + static_cast<std::ptrdiff_t>(common), '\x01'));
    if (sharedSlashes > 0) {
        // The last shared separator ends the deepest folder both paths are in. It is looked up in
        // each path apart, as folding may change byte lengths. "Data/a" and "data/b" share one
        // separator, at 4 in both, and "Data" differs from "data": one folder in two cases.
        const size_t a = NthSlash(earlier, sharedSlashes - 1), b = NthSlash(later, sharedSlashes - 1);
        if (earlier.compare(0, a, later, 0, b) != 0)
            return PathClash::kOneFolder;
    }
    return PathClash::kNone;
}

// Reports the first clash in key order, not in list order. `first` and `second` are indexes into
// `paths`, the smaller first, and are left alone when there is no clash.
PathClash FindPathClash(const std::vector<std::string> &paths, size_t &first, size_t &second)
{
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string &p : paths)
        keys.push_back(PathSortKey(p));
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indexes rather than the paths, so that a clash can be reported by place in the
    // caller's list.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t i = 1; i < order.size(); ++i) {
        size_t common;
        const size_t a = order[i - 1], b = order[i];
        const PathClash clash = NeighbourClash(paths[a], keys[a], paths[b], keys[b], common);
        if (clash != PathClash::kNone) {
            first = std::min(a, b);
            second = std::max(a, b);
            return clash;
        }
    }
    return PathClash::kNone;
}
