// Letter case in names, as Windows ignores it: two names are one file when
// FoldName gives the same key for both.
#pragma once

#include <string>

// The UTF-8 name with each UTF-16 code unit of the Basic Multilingual Plane
// put through its simple upper-case mapping (NameFoldTable.cpp), as the
// system does when it compares file names ignoring case. Only mappings whose
// capital lower-cases back are taken: the system pairs letters, and leaves
// the micro sign, dotless i, long s, final sigma and the like as they are
// (Wine 8 agrees on every code unit: NameFoldTest_win32.cpp). A volume that
// an older Windows formatted may fold fewer letters (those Unicode added
// since), so two names folded to one are refused, never taken for two.
// Characters beyond the plane (surrogate pairs in UTF-16) stay as they are;
// so do bytes that are not well-formed UTF-8, one by one.
std::string FoldName(const std::string &name);

// One code unit, for the tests that hold the table against the system.
char16_t FoldCodeUnit(char16_t unit);
