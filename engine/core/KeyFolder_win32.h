// The Windows key folder and the key in it, each checked before it is
// trusted: the folder grants write access to no one but the system, the
// administrators and its owner, and the key is put in place whole.
#pragma once

#include <windows.h>

#include <string>

#include "Sha256.h"

// Makes `dir` when it is missing, with a protected list for the system and
// the administrators alone when `adminsOnly` (otherwise as inherited, for an
// engine without those rights); then checks it is a plain folder that no one
// else may write. 0; 49 (kPatchAccessDenied) when this engine may neither make
// nor open it; 54 (kPatchKeyUnsafe) otherwise.
int MakeKeyFolder(const std::wstring &dir, bool adminsOnly);

// Whether the access list of the folder `h` lets no one but the system, the
// administrators or the folder's owner write in it, change its list or take
// it over.
bool WritableOnlyByTrusted(HANDLE h);

// The key in `dir`, made when there is none: written and flushed under a
// name of this process, then moved to the key's name, never over a key there.
int KeyIn(const std::wstring &dir, Digest &key);
