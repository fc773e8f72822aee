// A native handle over an in-process driver on simulated boards, and helpers to
// look at what the handle sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ControlCodes.h"
#include "Device.h"
#include "InProcessChannel.h"
#include "InProcessDevice.h"
#include "LittleEndian.h"
#include "ktmox.h"

namespace ktmox::native::test {

// One CTL_COMMAND or list entry as the wire carries it.
struct SentCommand {
    uint32_t board, commandWord, data;
    bool operator==(const SentCommand&) const = default;
};

inline std::vector<SentCommand> CommandsOf(const std::vector<SentRequest>& sent) {
    std::vector<SentCommand> commands;
    for (const SentRequest& r : sent) {
        const uint8_t* in = r.input.data();
        if (r.code == CTL_COMMAND) {
            commands.push_back({GetU32(in), GetU32(in + 4), GetU32(in + 8)});
        } else if (r.code == CTL_COMMAND_LIST) {
            for (uint32_t i = 0; i < GetU32(in); ++i) {
                const uint8_t* e = in + layout::kCommandListEntries + kCommandListEntrySize * i;
                commands.push_back({GetU32(e), GetU32(e + 4), GetU32(e + 8)});
            }
        }
    }
    return commands;
}

class NativeTest : public ::testing::Test {
protected:
    // Places boards at the given indexes and opens a handle on them.
    void Open(std::initializer_list<unsigned> indexes = {0}, const sim::SimBoardConfig& config = {}) {
        for (unsigned index : indexes) boards.Place(index, config);
        auto owned = std::make_unique<InProcessChannel>(boards.Context());
        channel = owned.get();
        ASSERT_EQ(OpenDevice(std::move(owned), &dev), KTMOX_SUCCESS);
        channel->TakeSent();  // forget the board-table requests of the open
    }
    void TearDown() override { ktmox_close(dev); }

    std::vector<SentRequest> Sent() { return channel->TakeSent(); }
    std::vector<SentCommand> SentCommands() { return CommandsOf(Sent()); }

    lib::test::SimulatedBoards boards;  // outlives the handle
    InProcessChannel* channel = nullptr;
    ktmox_dev* dev = nullptr;
};

}  // namespace ktmox::native::test
