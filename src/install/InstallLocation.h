// Where Vantrell is installed: the default directory, and the rule that turns
// a full path of the program file into an install directory.
#pragma once

#include "CString.h"

// The registered or built-in path of the program file, as a directory.
CString GetDefaultInstallDir();

// Everything up to and including the last backslash, when that backslash
// stands after the first character; otherwise the whole text.
CString ApplyDirectoryRule(const char *programPath);

// A registered value in double quotes, as installers often write it: the
// text inside them (up to the end when the closing quote is missing).
// Anything else unchanged.
CString UnquoteRegisteredPath(const CString &value);

// The path buffer of the lookup: the registered text when the read gave one,
// at most the buffer's bytes, never past them.
enum { kInstallPathBufferSize = 256 };
CString TakePathBuffer(const char (&buffer)[kInstallPathBufferSize]);

extern const char kDefaultProgramPath[];
