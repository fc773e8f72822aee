// Helpers for register-trace tests of single commands: run a command on board 0
// and compare the accesses it made, step by step.
#pragma once

#include <gmock/gmock.h>

#include <vector>

#include "CommandCodes.h"
#include "DriverFixture.h"

namespace ktmox::test {

// A read whose value comes from the simulated board rather than from the driver.
constexpr uint32_t kAnyValue = 0xA11A11A1;

MATCHER_P(IsAccess, expected, "") {
    const Access& e = expected;
    return (e.op == 'W') == arg.write && e.width == arg.width && e.port == arg.port &&
           (e.value == kAnyValue || e.value == arg.value) && !arg.outside;
}

inline std::vector<::testing::Matcher<const sim::PortAccess&>> Steps(const std::vector<Access>& expected) {
    std::vector<::testing::Matcher<const sim::PortAccess&>> matchers;
    for (const Access& a : expected) matchers.push_back(IsAccess(a));
    return matchers;
}

class CommandTest : public DriverFixture {
protected:
    uint32_t Run(uint8_t code, uint8_t channel, uint32_t data = 0) {
        return RunCommand(dev, 0, cmd::MakeCommandWord(code, channel), data);
    }
    uint32_t& Result() { return dev.table.state[0].resultSlot; }
    BoardState& State() { return dev.table.state[0]; }
    // The port number as a routine reports it in the high half of its result.
    uint32_t PortResult(uint16_t offset, uint16_t value) const {
        return (static_cast<uint32_t>(Adr(offset)) << 16) | value;
    }
};

}  // namespace ktmox::test
