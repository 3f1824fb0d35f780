/*
 * Cuts the text by bytes to fit the buffer, so a multi-byte UTF-8 character can be split.
 */
#include "CallerText.h"

#include <algorithm>
#include <cstring>

void PutCallerText(const std::string &text, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
