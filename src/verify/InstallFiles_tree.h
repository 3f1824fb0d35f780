// The installation read through the engine's own file tree: by the same
// rules, with the same code. Each folder on a path is checked to be a plain
// folder and held while the tree lives; a link, junction or other reparse
// point, on the way or at the file itself, is never followed, and neither is
// anything else the engine would refuse as a link. A file the engine would
// not touch is not Release 8. Included by the platform's InstallFiles file
// only, before anything that includes InstallFiles.h.
#pragma once

#define VANTRELL_INSTALL_KIND_QUALIFIED

#include <memory>
#include <string>
#include <utility>

#include "FileHash.h"
#include "FileSystem.h"
#include "InstallFiles.h"
#include "patch_result.h"

namespace install {

class TreeFiles : public InstallFiles {
public:
    // `opened`: what opening the tree gave; without a tree nothing can be
    // read, and a folder that is not there holds nothing.
    TreeFiles(int opened, std::unique_ptr<FileTree> tree) : m_opened(opened), m_tree(std::move(tree)) {}

    EntryKind Stat(const std::string &path, uint64_t &size) override
    {
        size = 0;
        if (!m_tree)
            return m_opened == kPatchBadDirectory ? EntryKind::kAbsent : EntryKind::kUnknown;
        FileInfo info;
        // A link on the way (31), as any other failure, leaves it unknown.
        if (m_tree->Stat(path, info) != kPatchOk)
            return EntryKind::kUnknown;
        switch (info.kind) {
        case ::EntryKind::Missing: return EntryKind::kAbsent;
        case ::EntryKind::File: size = info.size; return EntryKind::kFile;
        case ::EntryKind::Directory:
        case ::EntryKind::Other: return EntryKind::kNotAFile;
        case ::EntryKind::Link: break;
        }
        return EntryKind::kUnknown;
    }

    bool Hash(const std::string &path, Digest &digest, uint64_t &bytes) override
    {
        bytes = 0;
        std::unique_ptr<InputFile> file;
        if (!m_tree || m_tree->OpenRead(path, file) != kPatchOk || HashWholeFile(*file, digest) != kPatchOk)
            return false;
        bytes = file->Size();
        return true;
    }

private:
    int m_opened;
    std::unique_ptr<FileTree> m_tree;
};

// `root`: UTF-8 on every platform (a Windows path on Windows).
inline std::unique_ptr<InstallFiles> OpenTreeFiles(const std::string &root)
{
    std::unique_ptr<FileTree> tree;
    int opened = OpenNativeTree(root, tree);
    if (opened != kPatchOk)
        tree.reset();
    return std::make_unique<TreeFiles>(opened, std::move(tree));
}

}  // namespace install
