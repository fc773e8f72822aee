/*
 * Turns a result code of the ktmox library into one line for the user. A table pairs codes with
 * message templates, and DescribeError fills the matching template with the device, board or
 * command of the failed call. A code outside the table falls back to the library's own text.
 */
#include "Errors.h"

#include "ktmox.h"

namespace ktmox::tool {

namespace {

// Where the text goes: %d is the device path, %b the board, %c the command.
struct Cause {
    int error;
    const char* text;
};

constexpr Cause kCauses[] = {
    {KTMOX_E_NO_HOST, "no driver host at %d (is ktmoxpcid running?)"},
    {KTMOX_E_ACCESS_DENIED, "permission denied on %d: are you in group ktmoxpci?"},
    {KTMOX_E_BOARD_ABSENT, "board %b not present"},
    {KTMOX_E_REFUSED, "%c: command refused by the driver"},
    {KTMOX_E_AD_TIMEOUT, "%c: the A/D conversion did not finish (command refused)"},
    {KTMOX_E_TIMEOUT, "time-out: the driver host at %d did not answer in time (see --timeout)"},
    {KTMOX_E_CONNECTION_LOST, "connection to the driver host at %d lost"},
    {KTMOX_E_NOT_SUPPORTED, "%c: the driver host at %d does not serve this request (an older host?)"},
    {KTMOX_E_PROTOCOL, "the driver host at %d sent a reply the library cannot use"},
    {KTMOX_E_NO_MEMORY, "out of memory or file descriptors"},
    {KTMOX_E_BITTEN, "%c: the watchdog of board %b bit; outputs are refused until 'ktmoxpci watchdog clear'"},
    {KTMOX_E_WATCHDOG_BUSY, "%c: another program owns the watchdog of board %b"},
};

}  // namespace

std::string DescribeError(int error, const ErrorContext& context) {
    const char* text = nullptr;
    for (const Cause& cause : kCauses) {
        if (cause.error == error) text = cause.text;
    }
    // No template for this code, so the command is put in front to give the library's text its
    // context: "ad read 3: ...".
    if (text == nullptr) return context.command + ": " + ktmox_strerror(error);
    std::string message;
    for (const char* p = text; *p != '\0'; ++p) {
        // A percent sign that ends the template is copied as it stands. Without the test for '\0',
        // the ++p below would step onto the terminator and the loop would run past the end.
        if (*p != '%' || p[1] == '\0') {
            message += *p;
            continue;
        }
        switch (*++p) {
            case 'd':
                message += context.device;
                break;
            case 'b':
                message += std::to_string(context.board);
                break;
            case 'c':
                message += context.command;
                break;
            // An unknown letter only loses its percent sign, so %% gives a single %.
            default:
                message += *p;
        }
    }
    return message;
}

}  // namespace ktmox::tool
