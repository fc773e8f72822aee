// Where samples come from: one request per sample that reads every selected
// signal of one board, or a stream the host times. KtMoxSource is the real one (libktmox);
// tests put their own behind the same interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScopeSignals.h"

namespace ktmox::center::scope {

struct SampleRead {
    int error = 0;           // 0: the request ran (single readings may still have failed)
    bool hostAway = false;   // error says the host is not answering: worth retrying quietly
    SignalMask failed = 0;   // readings that failed in a request that ran
    int readingError = 0;    // the error of the first of them
};

// A sample the host timed: its CLOCK_MONOTONIC stamp, the readings that failed,
// and how many sample times were lost just before it (not read in time, or skipped).
struct TimedSample {
    int64_t stampNs = 0;
    SignalMask failed = 0;
    uint64_t lostBefore = 0;
    float value[kSignals] = {};
};

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Reads every signal in `chosen` of `board` in one request: values[i] for each
    // signal i read. Nothing is sent for an empty mask, but the device is opened.
    virtual SampleRead Read(int32_t board, SignalMask chosen, float values[kSignals]) = 0;
    // The boards present in the board table as last read (bit i: board i).
    virtual uint32_t PresentBoards() = 0;
    // The text of an error this source gave; called from any thread.
    virtual std::string ErrorText(int error) const = 0;

    // Sources that let the host time the samples: the chosen signals of a board at
    // rateHz, handed over in blocks. ReadStream starts (or, after a change, restarts)
    // the stream, waits up to waitNs for a block and appends its samples to out.
    virtual bool Streams() const { return false; }
    virtual SampleRead ReadStream(int32_t /*board*/, SignalMask /*chosen*/, int32_t /*rateHz*/, int64_t /*waitNs*/,
                                  std::vector<TimedSample>& /*out*/) {
        return {};
    }
    // Ends the stream (paused, nothing chosen); the next ReadStream starts one again.
    virtual void StopStream() {}
};

}  // namespace ktmox::center::scope
