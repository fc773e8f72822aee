// Ctrl-C (SIGINT) and SIGTERM end a long-running command cleanly: while a
// StopOnSignal lives, they only set a flag that the command's loop tests, and
// they interrupt its sleep (no SA_RESTART).
#pragma once

#include <signal.h>

namespace ktmox::tool {

class StopOnSignal {
public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    static bool Requested();

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace ktmox::tool
