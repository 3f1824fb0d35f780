/*
 * Builds patches for tests: PatchBetween writes two trees into temporary folders and hands them to
 * BuildPatch, which throws the builder's error text if it fails.
 */
#include "BuiltPatches.h"

#include <stdexcept>

#include "Build.h"

std::vector<uint8_t> BuildPatch(const std::string &oldDir, const std::string &newDir)
{
    std::vector<uint8_t> patch;
    BuildStats stats;
    std::string error;
    if (!BuildPatchFromDirectories(oldDir, newDir, patch, stats, error, [](size_t, size_t, const std::string &) {}))
        throw std::runtime_error(error);
    return patch;
}

std::vector<uint8_t> PatchBetween(const Tree &oldTree, const Tree &newTree)
{
    std::string o = MakeTempDir("old"), n = MakeTempDir("new");
    WriteTree(o, oldTree);
    WriteTree(n, newTree);
    std::vector<uint8_t> patch = BuildPatch(o, n);
    // The patch is held in memory, so its folders can go now.
    RemoveTree(o);
    RemoveTree(n);
    return patch;
}
