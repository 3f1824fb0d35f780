// The folders a step removes: those the release no longer has.
#pragma once

#include <string>
#include <vector>

#include "PatchFormat.h"

// The folders of the files among `planned` that the step deletes in which
// nothing of the patch's new state lies: the release has them no more.
// Innermost first; each is removed after the commit when it holds nothing.
std::vector<std::string> EmptiedDirs(const PatchIndex &index, const std::vector<const PatchEntry *> &planned);
