// Logic tests run the library's exports in-process against simulated boards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeSurface.h"
#include "InProcessDevice.h"
#include "RegisterMap.h"
#include "SentCommands.h"

namespace ktmox::center::test {

class CenterLogicTest : public ::testing::Test {
protected:
    // Board 0 with the given wiring, the library attached to it.
    sim::SimBoard& StartBoard(const sim::SimBoardConfig& config = {}) {
        board_ = &boards_.Place(0, config);
        session_ = std::make_unique<lib::test::InProcessSession>(boards_.Context());
        return *board_;
    }
    // The library loaded into a process where the device cannot be opened.
    void StartWithoutDevice() {
        session_ = std::make_unique<lib::test::InProcessSession>(boards_.Context(), false);
        session_->Device().SetPresent(false);
        lib::test::RunAttach();
    }
    // The board commands sent since the last call (see TakeCommands).
    std::vector<SentCommand> Sent(std::vector<uint32_t>* others = nullptr) {
        return TakeCommands(session_->Device(), others);
    }
    // The D/A code a channel holds, as a signed count.
    static int DaCount(sim::SimBoard& board, unsigned channel) {
        return static_cast<int>((board.DaRegister(channel) >> reg::kDaCodeShift) & reg::kDaCodeMask) - 2048;
    }

    lib::test::SimulatedBoards boards_;
    sim::SimBoard* board_ = nullptr;  // board 0, once started
    std::unique_ptr<lib::test::InProcessSession> session_;
    FakeSurface surface_;
};

}  // namespace ktmox::center::test
