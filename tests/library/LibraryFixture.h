// A library attached to an in-process driver over simulated boards, and helpers
// to look at what it sent.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "InProcessDevice.h"
#include "KtMoxPci.h"

namespace ktmox::lib::test {

class LibraryTest : public ::testing::Test {
protected:
    // Places boards at the given indexes and attaches the library (OpenDevice runs).
    void Open(std::initializer_list<unsigned> indexes = {0}) {
        for (unsigned index : indexes) {
            boards.Place(index);
        }
        session.emplace(boards.Context());
        Sent();  // forget the requests of OpenDevice
    }
    // The library loaded without a device to open.
    void OpenWithoutDevice() {
        session.emplace(boards.Context(), false);
        Device().SetPresent(false);
        RunAttach();
    }
    InProcessDevice& Device() { return session->Device(); }
    std::vector<RecordedRequest> Sent() { return Device().TakeRequests(); }

    // Answers every request with `code` by success, `reply` as output.
    void Answer(uint32_t code, std::vector<uint8_t> reply) {
        Device().SetIntercept([code, reply](DeviceRequest& r) {
            if (r.code != code) {
                return false;
            }
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(reply.size()), r.outputLength);
            std::memcpy(r.systemBuffer, reply.data(), n);
            r.status = STATUS_SUCCESS;
            r.information = n;
            return true;
        });
    }
    // Answers CTL_COMMAND with the result word `result`.
    void AnswerCommand(uint32_t result) {
        std::vector<uint8_t> reply(kCommandReplySize, 0);
        proto::PutU32(reply.data(), result);
        Answer(CTL_COMMAND, reply);
    }
    // Fails every request with `code` by `status`.
    void Refuse(uint32_t code, uint32_t status) {
        Device().SetIntercept([code, status](DeviceRequest& r) {
            if (r.code != code) {
                return false;
            }
            r.status = status;
            r.information = 0;
            return true;
        });
    }

    SimulatedBoards boards;
    std::optional<InProcessSession> session;
};

// One export call and what it must answer, for tables of cases.
struct CallCase {
    const char* call;
    std::function<int()> run;
    int expected;
};

// Command word and data word of a recorded CTL_COMMAND request.
struct SentCommand {
    uint32_t index;
    uint32_t word;
    std::optional<uint32_t> data;
    bool operator==(const SentCommand&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const SentCommand& c) {
    os << "board " << c.index << " word 0x" << std::hex << c.word;
    if (c.data) {
        os << " data 0x" << *c.data;
    }
    return os << std::dec;
}
inline std::vector<SentCommand> Commands(const std::vector<RecordedRequest>& requests) {
    std::vector<SentCommand> out;
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(r.code, CTL_COMMAND);
        EXPECT_TRUE(r.input.size() == 8 || r.input.size() == 12) << r.input.size();
        SentCommand c{r.InputWord(0), r.InputWord(4), std::nullopt};
        if (r.input.size() == 12) {
            c.data = r.InputWord(8);
        }
        out.push_back(c);
    }
    return out;
}
inline std::vector<uint32_t> Codes(const std::vector<RecordedRequest>& requests) {
    std::vector<uint32_t> out;
    for (const RecordedRequest& r : requests) {
        out.push_back(r.code);
    }
    return out;
}

}  // namespace ktmox::lib::test
