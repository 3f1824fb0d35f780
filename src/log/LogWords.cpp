/*
 * Builds the small pieces that the log's other texts are put together from.
 */
#include "LogWords.h"

#include <cstdarg>
#include <cstdio>

const char kEol[] = "\r\n";
const char kIndent[] = "          ";

namespace {

// The names the releases are known by besides their number.
const struct {
    int release;
    const char *name;
} kKnownAs[] = {{6, "6.0C"}};

}  // namespace

std::string Format(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    // vsnprintf returns the length the whole text needed, which may exceed the buffer; a longer
    // text is cut to 511 characters.
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::string ReleaseName(int release, int release8, const std::string &detail)
{
    const std::string number = (release == release8 ? "Release " : "release ") + std::to_string(release);
    // Release 6 with the detail "2 files differ" becomes "6.0C (release 6; 2 files differ)".
    for (const auto &k : kKnownAs)
        if (k.release == release && release != release8)
            return std::string(k.name) + " (" + number + (detail.empty() ? "" : "; " + detail) + ")";
    return number + (detail.empty() ? "" : " (" + detail + ")");
}
