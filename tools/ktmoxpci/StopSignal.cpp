/*
 * Routes SIGINT and SIGTERM to a handler that sets one process-wide flag while an object lives,
 * then puts back the actions saved at construction.
 */
#include "StopSignal.h"

namespace ktmox::tool {

namespace {

volatile sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

}  // namespace

StopOnSignal::StopOnSignal() {
    // Clears a request left by an earlier object, which would end the new loop at once.
    g_stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

StopOnSignal::~StopOnSignal() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool StopOnSignal::Requested() { return g_stopRequested != 0; }

}  // namespace ktmox::tool
