// Text handed out through a buffer the caller gives (export ordinals 2 and
// 4): never a byte past its end.
#pragma once

#include <string>

// At most `size` - 1 bytes of `text` and a NUL after them; nothing at all
// without a buffer or without room for the NUL.
void PutCallerText(const std::string &text, char *buffer, int size);
