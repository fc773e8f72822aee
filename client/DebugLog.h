// Diagnostics of the device connection, for every client library: with
// KTMOXPCI_DEBUG set (to anything but "0"), one line per cause on stderr,
// "ktmoxpci: ..."; silent otherwise.
#pragma once

namespace ktmox::client {

bool DebugEnabled();
// One line, printed whole (lines of two threads never mix).
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ktmox::client
