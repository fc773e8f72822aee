// printf-style formatting into a std::string, for the dialogs' fixed formats
// ("0x%04X", "%7.3f", ...).
#pragma once

#include <string>

namespace ktmox::center {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ktmox::center
