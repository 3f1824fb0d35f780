// What an entry of a held directory is, checked by its own handle: on
// Windows a link is opened as itself, under Wine only what it points to.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "FileSystem.h"

struct HeldDir {
    HANDLE h = nullptr;
    std::wstring path;  // its full name, as FinalPath gives it
};

struct Entry {
    EntryKind kind = EntryKind::Missing;
    bool seenThrough = false;  // the handle is a link's target, not the link (Wine)
    DWORD attributes = 0;
    uint64_t size = 0;
    // The names the file has (hard links), some perhaps outside the tree:
    // its attributes are theirs too.
    DWORD links = 1;
};

// Nothing at the name.
bool IsMissing(long status);

// Wine finds the name in the directory but cannot open what it names
// (STATUS_NO_SUCH_FILE, not STATUS_OBJECT_NAME_NOT_FOUND): a Unix link to
// nothing, which it neither lists nor flags. Windows does not answer an open
// so.
bool IsLinkToNothing(long status);

// What `h`, opened by `name` in `dir`, is.
int Inspect(const HeldDir &dir, const std::wstring &name, HANDLE h, Entry &e);

// Opens `name` in `dir` as it is (a link itself where the system allows) and
// inspects it; `e.kind` Missing when nothing is there. A link to nothing under
// Wine gives no handle (`h` null).
int OpenEntry(const HeldDir &dir, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG options,
              HANDLE &h, Entry &e);
