// What the host does under systemd: serve the socket the socket unit passes
// (LISTEN_FDS), report readiness and stopping (NOTIFY_SOCKET), and tell whether
// stderr is the journal (JOURNAL_STREAM). Each is a no-op when the host runs by hand.
#pragma once

#include <string>

namespace ktmox::host {

struct PassedSocket {
    int fd = -1;  // -1: none passed
    std::string path;
};

// Takes the socket systemd passed, if any, and clears LISTEN_* from the environment
// (the command the host runs must not take it for its own). False with a reason
// when what was passed is not exactly one listening AF_UNIX SOCK_SEQPACKET socket
// bound to a path.
bool TakePassedSocket(PassedSocket& socket, std::string& error);

// Sends a state ("READY=1\nSTATUS=...", "STOPPING=1") to the service manager.
void NotifyServiceManager(const std::string& state);

// Whether fd is the stream JOURNAL_STREAM names ("device:inode", as systemd sets it
// for a service whose output goes to the journal). journalStream may be null.
bool IsJournalStream(const char* journalStream, int fd);

}  // namespace ktmox::host
