// Patches made by the builder between trees, for the tests that apply them.
// The builder sits beside the step and the run, not below them: their tests
// reach it through these calls only, and cannot include Build.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Trees.h"

std::vector<uint8_t> BuildPatch(const std::string &oldDir, const std::string &newDir);
// The patch that brings `oldTree` to `newTree`, built through temporary folders.
std::vector<uint8_t> PatchBetween(const Tree &oldTree, const Tree &newTree);
