// watchdog status and watchdog clear.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "Session.h"

namespace ktmox::tool {

namespace {

using Json = nlohmann::ordered_json;

// Carries out the two watchdog commands, one that reads the state and one that clears it first and
// then reads it back. Both end in the same printer, so their output has the same shape. That
// printer emits either one JSON value or three text lines, depending on the session's json flag.
// The cause helpers differ for an unlisted code: the JSON name is a null pointer, while the text
// form still yields a phrase.
const char* CauseName(int32_t cause) {
    switch (cause) {
        case KTMOX_WATCHDOG_CAUSE_TIMEOUT: return "timeout";
        case KTMOX_WATCHDOG_CAUSE_DISCONNECT: return "disconnect";
        default: return nullptr;
    }
}

const char* CauseText(int32_t cause) {
    switch (cause) {
        case KTMOX_WATCHDOG_CAUSE_TIMEOUT: return "not fed within its time-out";
        case KTMOX_WATCHDOG_CAUSE_DISCONNECT: return "its owner's connection closed";
        default: return "never bit";
    }
}

// The mask keeps the result at four digits, so the six characters and the terminator fit in the
// eight-byte buffer. For example, 26 gives 0x001A.
std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

void PrintState(const Session& session, const ktmox_watchdog_state& state) {
    const int32_t board = session.inv.board;
    if (session.inv.json) {
        const char* cause = CauseName(state.last_cause);
        Json safe = Json::array();
        for (uint16_t word : state.pio_safe) safe.push_back(word);
        // Each inner pair starts with a string, so the library builds an object, and ordered_json
        // keeps the keys in the order written here. timeout_us is null when not armed, while
        // time_left_us is passed on as read. Pattern words appear as plain numbers, unlike the hex
        // of the text form.
        const Json report{{"board", board},
                          {"armed", state.armed != 0},
                          {"owned", state.owned != 0},
                          {"bitten", state.bitten != 0},
                          {"timeout_us", state.armed != 0 ? Json(state.timeout_us) : Json(nullptr)},
                          {"time_left_us", state.time_left_us},
                          {"bites", state.bites},
                          {"last_cause", cause != nullptr ? Json(cause) : Json(nullptr)},
                          {"pio_safe", safe}};
        PrintLine(session, report.dump());
        return;
    }
    std::string armed = "not armed";
    // Ownership and times are worded only for an armed watchdog.
    if (state.armed != 0) {
        armed = std::string("armed by ") + (state.owned != 0 ? "this connection" : "another program") + ", time-out " +
                std::to_string(state.timeout_us) + " us, " + std::to_string(state.time_left_us) + " us left";
    }
    PrintLine(session, "board " + std::to_string(board) + " watchdog: " + armed);
    PrintLine(session, std::string("bitten: ") + (state.bitten != 0 ? "yes, outputs refused until cleared" : "no") +
                           "; bites: " + std::to_string(state.bites) + " (last: " + CauseText(state.last_cause) + ")");
    std::string safe = "safe PIO pattern (ports 0..3):";
    for (uint16_t word : state.pio_safe) {
        safe += ' ';
        safe += Hex16(word);
    }
    PrintLine(session, safe);
}

}  // namespace

int RunWatchdogStatus(Session& session) {
    ktmox_watchdog_state state{};
    const int error = ktmox_watchdog_status(session.dev, session.inv.board, &state);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "watchdog status");
    PrintState(session, state);
    return kExitDone;
}

int RunWatchdogClear(Session& session) {
    int error = ktmox_watchdog_clear(session.dev, session.inv.board);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "watchdog clear");
    ktmox_watchdog_state state{};
    // The state is read after the clear, so the printout shows the result. If this read fails, the
    // command reports failure although the clear itself succeeded.
    error = ktmox_watchdog_status(session.dev, session.inv.board, &state);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "watchdog status");
    PrintState(session, state);
    return kExitDone;
}

}  // namespace ktmox::tool
