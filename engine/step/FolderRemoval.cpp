/*
 * Finds the folders that planned deletes leave without anything of the new release, by walking up
 * the parents first of the kept entries, then of the deleted ones.
 */
#include "FolderRemoval.h"

#include <algorithm>
#include <set>

#include "NameFold.h"
#include "StepActions.h"

std::vector<std::string> EmptiedDirs(const PatchIndex &index, const std::vector<const PatchEntry *> &planned)
{
    std::set<std::string> needed;  // folded
    for (const PatchEntry &e : index.entries)
        if (e.op != kOpDelete)
            for (std::string d = ParentOf(e.path); !d.empty(); d = ParentOf(d))
                needed.insert(FoldName(d));
    std::set<std::string> seen;
    std::vector<std::string> gone;
    // Stopping at the first needed folder is enough: its parents are needed too.
    for (const PatchEntry *e : planned)
        if (e->op == kOpDelete)
            for (std::string d = ParentOf(e->path); !d.empty() && !needed.count(FoldName(d)); d = ParentOf(d))
                if (seen.insert(FoldName(d)).second)
                    gone.push_back(d);
    // More slashes go first: a/b/c before a/b, so children are removed before their parent.
    std::stable_sort(gone.begin(), gone.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return gone;
}
