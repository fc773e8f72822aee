// What a failed call tells the user: the cause in one line.
#pragma once

#include <string>

namespace ktmox::tool {

struct ErrorContext {
    std::string device;   // the device path the tool opened
    int board = 0;        // the board the command addressed
    std::string command;  // the command as typed, e.g. "ad read 3"
};

// The message for a KTMOX_E_* result.
std::string DescribeError(int error, const ErrorContext& context);

}  // namespace ktmox::tool
