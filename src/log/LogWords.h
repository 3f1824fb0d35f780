// The pieces every line of the log is made of: its line end and indent, a
// formatted piece, a release by the name its users know.
#pragma once

#include <string>

extern const char kEol[];
extern const char kIndent[];

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "Release 8", "6.0C (release 6)", "release 3", with `detail` in the
// parentheses.
std::string ReleaseName(int release, int release8, const std::string &detail);
