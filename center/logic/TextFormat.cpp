/*
 * Formats into a 256-byte stack buffer first and makes a second pass, straight into the string,
 * only when the measured length does not fit.
 */
#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>

namespace ktmox::center {

std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));

    std::string text(static_cast<size_t>(length) + 1, '\0');
    // The first vsnprintf used args up, so the list is started afresh.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace ktmox::center
