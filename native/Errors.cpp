// The text of each result value.
#include "ktmox.h"

namespace {

struct ErrorText {
    int error;
    const char* text;
};

constexpr ErrorText kTexts[] = {
    {KTMOX_SUCCESS, "success"},
    {KTMOX_E_NO_HOST, "no driver host serves the device"},
    {KTMOX_E_ACCESS_DENIED, "access to the device denied"},
    {KTMOX_E_BOARD_ABSENT, "no board at that index"},
    {KTMOX_E_REFUSED, "the driver refused the command"},
    {KTMOX_E_AD_TIMEOUT, "the A/D conversion timed out"},
    {KTMOX_E_TIMEOUT, "the driver host did not answer in time"},
    {KTMOX_E_CONNECTION_LOST, "connection to the driver host lost"},
    {KTMOX_E_BAD_ARGUMENT, "bad argument"},
    {KTMOX_E_NO_MEMORY, "out of memory"},
    {KTMOX_E_PROTOCOL, "unusable reply from the driver host"},
    {KTMOX_E_NOT_SUPPORTED, "request not supported by the driver host"},
    {KTMOX_E_NOT_RUN, "not run: the command list failed as a whole"},
    {KTMOX_E_BITTEN, "the board's watchdog bit: outputs are refused until it is cleared"},
    {KTMOX_E_WATCHDOG_BUSY, "another connection owns the board's watchdog"},
};

}  // namespace

// Returns string literals, which live as long as the library is loaded; callers must not free
// them.
extern "C" const char* ktmox_strerror(int error) {
    for (const ErrorText& entry : kTexts) {
        if (entry.error == error) return entry.text;
    }
    return "unknown error";
}
