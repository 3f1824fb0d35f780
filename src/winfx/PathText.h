// Paths that come back from the system as wide text, turned into the system
// code page that the dialog's texts and the engine's command line use.
#pragma once

#include <functional>
#include <string>

// The short (8.3) name of the last component of `path`, a full path; false
// when the system has none.
using ShortNameFn = std::function<bool(const std::wstring &path, std::wstring &shortName)>;

// `path` in the system code page: unchanged where it fits, each component
// that does not fit replaced by its short name. False when a component fits
// neither way: that folder name cannot be used.
bool SystemTextForPath(const std::wstring &path, std::string &text, const ShortNameFn &shortName);

// The system's own short names.
bool SystemShortName(const std::wstring &path, std::wstring &shortName);
