// record: a sampling task in the host, its samples written as CSV as they come
// (the host times them; the tool only wakes once per block to write them out).
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "Clock.h"
#include "Session.h"
#include "StopSignal.h"

namespace ktmox::tool {

namespace {

constexpr size_t kSamplesPerRead = 1024;
constexpr int64_t kReadTimeoutUs = 1'000'000;
constexpr int64_t kProgressIntervalNs = 250 * kNsPerMs;

// The columns follow inv.signals, the order in which RunRecord builds its entries, so names and
// values line up. A readable named "ad" with channel 3 gives "ad3".
std::string HeaderLine(const Invocation& inv) {
    std::string line = "time_s";
    for (const Signal& signal : inv.signals) {
        line += ',';
        line += signal.readable->name;
        line += std::to_string(signal.channel);
    }
    return line;
}

}  // namespace

// Checks the request, opens the file and starts the task, then copies blocks of samples until the
// task ends, a stop is requested or a read fails. In each of these cases the task is stopped, and
// losses turn an otherwise successful run into a failure.
int RunRecord(Session& session) {
    const Invocation& inv = session.inv;
    std::vector<ktmox_entry> entries;
    for (const Signal& signal : inv.signals) {
        // A rawOp of 0 marks a signal without a raw form, which then keeps its normal op.
        const int32_t op = inv.raw && signal.readable->rawOp != 0 ? signal.readable->rawOp : signal.readable->op;
        ktmox_entry entry{};
        if (ktmox_entry_set(&entry, inv.board, op, signal.channel, 0) != KTMOX_SUCCESS)
            return ReportFailure(session, KTMOX_E_BAD_ARGUMENT, "record");
        entries.push_back(entry);
    }
    // A count on the command line wins over the duration. The product is taken in 64 bits so that
    // the range test below sees its true size: 1000 Hz for 5000000 s is 5000000000, more than
    // UINT32_MAX.
    const int64_t wanted = (inv.given & kOptCount) != 0 ? inv.count : int64_t{inv.rateHz} * inv.seconds;
    if (wanted > UINT32_MAX) {
        PrintMessage(session, "record: more than " + std::to_string(UINT32_MAX) + " samples");
        return kExitUsage;
    }
    // Whole microseconds, rounded down: 300 Hz gives 3333.
    const uint32_t periodUs = static_cast<uint32_t>(1'000'000 / inv.rateHz);

    std::FILE* out = session.out;
    if (!inv.csv.empty()) {
        out = std::fopen(inv.csv.c_str(), "w");
        if (out == nullptr) {
            PrintMessage(session, "record: " + inv.csv + ": " + std::strerror(errno));
            return kExitFailed;
        }
    }
    // The returns after this point go through here, so that the CSV file is closed. A close can be
    // the first to report a write error, so it can turn success into failure; an earlier failure
    // keeps its status without a second message.
    auto finish = [&](int status) {
        if (out != session.out && std::fclose(out) != 0 && status == kExitDone) {
            PrintMessage(session, "record: " + inv.csv + ": " + std::strerror(errno));
            return kExitFailed;
        }
        return status;
    };

    ktmox_task* task = nullptr;
    int error = ktmox_task_start(session.dev, inv.board, periodUs, entries.data(), entries.size(), 0,
                                 static_cast<uint32_t>(wanted), &task);
    if (error != KTMOX_SUCCESS) return finish(ReportFailure(session, error, "record"));
    std::fprintf(out, "%s\n", HeaderLine(inv).c_str());

    // Progress is shown only on a terminal, which keeps carriage returns out of a redirected log.
    const bool progress = isatty(fileno(session.err)) != 0;
    StopOnSignal stop;
    std::vector<ktmox_sample> samples(kSamplesPerRead);
    // One row per sample: value e of sample i is at i * entries.size() + e.
    std::vector<int32_t> values(kSamplesPerRead * entries.size());
    int64_t firstStamp = 0;
    uint64_t written = 0, lost = 0, nextNumber = 0;
    int64_t nextProgress = MonotonicNs();
    int status = kExitDone;
    while (!StopOnSignal::Requested()) {
        size_t got = 0;
        error = ktmox_task_read(task, samples.data(), values.data(), samples.size(), kReadTimeoutUs, &got);
        if (error == KTMOX_E_ENDED) break;
        if (error == KTMOX_E_TIMEOUT) {
            // A second without samples: the host is slow, or the task ended with its connection.
            ktmox_task_status now{};
            if (StopOnSignal::Requested()) break;
            // The query tells a slow host from a dead task. If it succeeds, the wait goes on;
            // otherwise its error replaces the time-out and is reported below.
            if ((error = ktmox_task_query(task, &now)) == KTMOX_SUCCESS) continue;
        }
        if (error != KTMOX_SUCCESS) {
            status = ReportFailure(session, error, "record");
            break;
        }
        for (size_t i = 0; i < got; ++i) {
            if (written == 0) firstStamp = samples[i].stamp_ns;
            // A jump in the sample numbers is counted as loss: 4 after 1 adds 2. As nextNumber
            // starts at 0, a gap before the first sample counts too.
            lost += samples[i].number - nextNumber;
            nextNumber = samples[i].number + 1;
            const int64_t sinceFirst = samples[i].stamp_ns - firstStamp;
            std::fprintf(out, "%" PRId64 ".%06" PRId64, sinceFirst / kNsPerSecond, sinceFirst % kNsPerSecond / kNsPerUs);
            for (size_t e = 0; e < entries.size(); ++e) std::fprintf(out, ",%" PRId32, values[i * entries.size() + e]);
            std::fputc('\n', out);
            ++written;
        }
        if (progress && MonotonicNs() >= nextProgress) {
            std::fprintf(session.err, "\rrecord: %" PRIu64 " of %" PRId64 " samples", written, wanted);
            std::fflush(session.err);
            nextProgress = MonotonicNs() + kProgressIntervalNs;
        }
    }
    if (progress) std::fprintf(session.err, "\rrecord: %" PRIu64 " of %" PRId64 " samples\n", written, wanted);
    ktmox_task_status final{};
    const int stopped = ktmox_task_stop(task, &final);
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        PrintMessage(session, "record: cannot write the samples");
        status = kExitFailed;
    }
    // The figures in final count only if the stop succeeded, and a run that has already failed
    // keeps its first message.
    if (status == kExitDone && stopped == KTMOX_SUCCESS && (final.overruns != 0 || final.skipped != 0 || lost != 0)) {
        PrintMessage(session, "record: " + std::to_string(final.overruns) + " samples dropped (not read in time), " +
                                  std::to_string(final.skipped) + " periods skipped by the host");
        status = kExitFailed;
    }
    return finish(status);
}

}  // namespace ktmox::tool
