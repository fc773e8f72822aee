// Where samples come from: one request per sample that reads every selected
// signal of one board. KtMoxSource is the real one (libktmox command lists);
// tests put their own behind the same interface.
#pragma once

#include <cstdint>
#include <string>

#include "ScopeSignals.h"

namespace ktmox::center::scope {

struct SampleRead {
    int error = 0;           // 0: the request ran (single readings may still have failed)
    bool hostAway = false;   // error says the host is not answering: worth retrying quietly
    SignalMask failed = 0;   // readings that failed in a request that ran
    int readingError = 0;    // the error of the first of them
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
};

}  // namespace ktmox::center::scope
