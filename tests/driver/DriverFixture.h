// A driver context over simulated boards placed in a simulated port space, set up
// as the load sequence leaves it: bases accepted, boards present and reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BoardTable.h"
#include "CommandInterpreter.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace ktmox::test {

// Windows of board n: LCR at 0xD000 + 0x200 n, register window at 0xD100 + 0x200 n.
constexpr uint16_t LcrBaseOf(unsigned board) { return static_cast<uint16_t>(0xD000 + 0x200 * board); }
constexpr uint16_t AdrBaseOf(unsigned board) { return static_cast<uint16_t>(0xD100 + 0x200 * board); }

// Simulated boards placed in a port space and entered in a driver context as the
// load leaves them. A test that compares two runs holds two of these.
struct PlacedBoards {
    // Places `count` boards (numbers 0..count-1) and resets them, with the trace off.
    void SetUpBoards(unsigned count, const sim::SimBoardConfig& config = {}) {
        dev.io = &ports;
        for (unsigned n = 0; n < count; ++n) {
            boards.push_back(std::make_unique<sim::SimBoard>(config));
            ports.Attach(boards.back().get(), LcrBaseOf(n), AdrBaseOf(n));
            BoardRecord& rec = dev.table.record[n];
            rec.boardNumber = static_cast<uint8_t>(n);
            rec.irqLine = 11;
            rec.revisionId = 1;
            rec.vendorId = 0x136C;
            rec.deviceId = 0xC0C0;
            rec.subsystemVendorId = 0x544B;
            rec.subsystemId = static_cast<uint16_t>(0x0101 + n);
            rec.BaseAdr = AdrBaseOf(n);
            rec.BaseLCR = LcrBaseOf(n);
            dev.table.state[n].BaseAdr = AdrBaseOf(n);
            dev.table.state[n].BaseLCR = LcrBaseOf(n);
            dev.table.presentMask |= 1u << n;
            dev.table.boardCount = n + 1;
            ResetBoard(dev, static_cast<uint16_t>(n));
        }
    }

    // Starts recording accesses from now on.
    void StartTrace() {
        ports.TakeTrace();
        ports.SetTracing(true);
    }
    std::vector<sim::PortAccess> Trace() { return ports.TakeTrace(); }

    sim::SimBoard& board(unsigned n = 0) { return *boards.at(n); }

    sim::SimPortSpace ports;
    std::vector<std::unique_ptr<sim::SimBoard>> boards;
    DriverContext dev;
};

class DriverFixture : public ::testing::Test, protected PlacedBoards {
protected:
    void SetUp() override { SetUpBoards(1); }
    void TearDown() override { EXPECT_EQ(ports.OutsideCount(), 0u) << "access outside the board's windows"; }

    uint16_t Adr(uint16_t offset, unsigned n = 0) const { return static_cast<uint16_t>(AdrBaseOf(n) + offset); }
    uint16_t Lcr(uint16_t offset, unsigned n = 0) const { return static_cast<uint16_t>(LcrBaseOf(n) + offset); }
};

// Compact expectations for a trace: R/W, width, port, value.
struct Access {
    char op;
    unsigned width;
    uint16_t port;
    uint32_t value;
    bool operator==(const sim::PortAccess& a) const {
        return (op == 'W') == a.write && width == a.width && port == a.port && value == a.value;
    }
};
inline std::ostream& operator<<(std::ostream& os, const sim::PortAccess& a) {
    return os << (a.write ? 'W' : 'R') << unsigned(a.width) << ' ' << std::hex << a.port << ' ' << a.value
              << std::dec << (a.outside ? " outside" : "");
}
inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.op << a.width << ' ' << std::hex << a.port << ' ' << a.value << std::dec;
}

}  // namespace ktmox::test

namespace ktmox::sim {
// gtest finds printers by argument-dependent lookup, so the trace printer must be
// reachable from the namespace of PortAccess.
inline void PrintTo(const PortAccess& access, std::ostream* os) { ktmox::test::operator<<(*os, access); }
}  // namespace ktmox::sim
