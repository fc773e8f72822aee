// int watch: the events of the interrupt inputs, one line (or JSON object) each,
// as the host hands them over.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <vector>

#include "Session.h"
#include "StopSignal.h"

namespace ktmox::tool {

namespace {

constexpr size_t kEventsPerWait = 64;
constexpr int64_t kWaitUs = 200'000;  // how soon Ctrl-C is noticed

}  // namespace

// Waits for a batch, reports losses, then prints the batch, until a stop signal, inv.count events
// (0 sets no limit) or a failed wait. Once subscribed, each way out of the loop leads to the
// unsubscribe at the end.
int RunIntWatch(Session& session) {
    const Invocation& inv = session.inv;
    // One bit per input: index 2 gives 0x4, and KTMOX_ALL gives 0xF for inputs 0 to 3.
    const uint32_t mask = inv.index == KTMOX_ALL ? 0xFu : 1u << inv.index;
    ktmox_int_sub* sub = nullptr;
    int error = ktmox_int_subscribe(session.dev, inv.board, mask, &sub);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "int watch");
    StopOnSignal stop;
    std::vector<ktmox_int_event> events(kEventsPerWait);
    uint64_t lostReported = 0;
    int64_t printed = 0;
    int status = kExitDone;
    while (!StopOnSignal::Requested() && (inv.count == 0 || printed < inv.count)) {
        size_t got = 0;
        error = ktmox_int_wait(sub, events.data(), events.size(), kWaitUs, &got);
        // A quiet period is no failure; the loop goes round to test the stop flag.
        if (error == KTMOX_E_TIMEOUT) continue;
        if (error != KTMOX_SUCCESS) {
            status = ReportFailure(session, error, "int watch");
            break;
        }
        uint64_t lost = 0;
        ktmox_int_lost(sub, &lost);
        // Only the growth since the last report is printed: totals of 5 and then 8 give 5 and then
        // 3.
        if (lost != lostReported) {
            PrintMessage(session, "int watch: " + std::to_string(lost - lostReported) + " events lost (not read in time)");
            lostReported = lost;
        }
        // The limit is tested per event, as a batch can hold more than are still wanted: with a
        // count of 10 and 8 printed, a batch of 5 prints 2.
        for (size_t i = 0; i < got && (inv.count == 0 || printed < inv.count); ++i, ++printed) {
            const ktmox_int_event& e = events[i];
            if (inv.json) {
                const nlohmann::ordered_json object{{"board", e.board}, {"input", e.input}, {"count", e.count},
                                                    {"time_s", static_cast<double>(e.stamp_ns) / 1e9}};
                PrintLine(session, object.dump());
            } else {
                char line[128];
                // Whole seconds, then the rest cut to microseconds: 1234567890 ns prints as
                // 1.234567.
                std::snprintf(line, sizeof line, "board %" PRId32 " input %" PRId32 " count %" PRIu64 " time %" PRId64
                              ".%06" PRId64, e.board, e.input, e.count, e.stamp_ns / 1'000'000'000,
                              e.stamp_ns % 1'000'000'000 / 1000);
                PrintLine(session, line);
            }
        }
    }
    ktmox_int_unsubscribe(sub, nullptr);
    return status;
}

}  // namespace ktmox::tool
