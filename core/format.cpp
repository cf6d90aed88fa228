/*
 * Formats printf-style arguments into a std::string, trying a 256-byte stack buffer first. When
 * the output is longer, it restarts the argument list and formats a second time into a string of
 * exactly the needed length. An encoding error from vsnprintf gives an empty string.
 */
#include "core/format.h"

#include <cstdarg>
#include <cstdio>

std::string KD_Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) return {};
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
    std::string text(static_cast<size_t>(needed), '\0');
    va_start(args, format);
    // size()+1 lets vsnprintf put its terminator in the string's own terminating slot, so no
    // character is lost.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}
