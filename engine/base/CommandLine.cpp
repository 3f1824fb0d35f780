/*
 * Takes the command line apart from left to right with a single pointer: two quoted names with
 * exactly one blank between them, then switches split at blanks. The command is filled along the
 * way, so after an error it may hold part of the line.
 */
#include "CommandLine.h"

#include <cstring>

#include "patch_result.h"

namespace {

// Moves `p` past the closing quote, and only on success. There is no escape, so a name cannot hold
// a quote.
bool Quoted(const char *&p, std::string &out)
{
    if (*p != '"')
        return false;
    const char *end = strchr(p + 1, '"');
    if (end == nullptr)
        return false;
    out.assign(p + 1, end);
    p = end + 1;
    return true;
}

}  // namespace

int ParseEngineCommandLine(const char *line, EngineCommand &command)
{
    if (line == nullptr)
        return kPatchBadCommandLine;
    const char *p = line;
    // The patch file must not be empty; the directory may be.
    if (!Quoted(p, command.patchFile) || command.patchFile.empty() || *p++ != ' ' ||
        !Quoted(p, command.directory))
        return kPatchBadCommandLine;
    if (*p != ' ' && *p != '\0')
        return kPatchBadCommandLine;
    // Switches the engine accepts and ignores; only the backup pair acts.
    static const char *const ignored[] = {"/l", "/noc", "/e", "/i", "/nom", "/nop", "/q", "/noa", "/nos", "/not", "/u"};
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // A bare "/d" is not caught here and ends as an unknown switch.
        if (strncmp(p, "/d", 2) == 0 && p[2] != ' ' && p[2] != '\0')
            return kPatchOk;  // "/d" takes the rest of the line
        const char *end = strchr(p, ' ');
        std::string word = end ? std::string(p, end) : std::string(p);
        p += word.size();
        if (word == "/b") {
            command.backup = true;
        } else if (word == "/nob") {
            // The last of "/b" and "/nob" wins.
            command.backup = false;
        } else {
            bool known = false;
            for (const char *s : ignored)
                known = known || word == s;
            if (!known)
                return kPatchUnknownSwitch;
        }
    }
    return kPatchOk;
}
