// Logic tests run the library's exports in-process against simulated boards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FakeSurface.h"
#include "InProcessDevice.h"
#include "RegisterMap.h"

namespace ktmox::center::test {

class CenterLogicTest : public ::testing::Test {
protected:
    // Board 0 with the given wiring, the library attached to it.
    sim::SimBoard& StartBoard(const sim::SimBoardConfig& config = {}) {
        sim::SimBoard& board = boards_.Place(0, config);
        session_ = std::make_unique<lib::test::InProcessSession>(boards_.Context());
        return board;
    }
    // The library loaded into a process where the device cannot be opened.
    void StartWithoutDevice() {
        session_ = std::make_unique<lib::test::InProcessSession>(boards_.Context(), false);
        session_->Device().SetPresent(false);
        lib::test::RunAttach();
    }
    // The D/A code a channel holds, as a signed count.
    static int DaCount(sim::SimBoard& board, unsigned channel) {
        return static_cast<int>((board.DaRegister(channel) >> reg::kDaCodeShift) & reg::kDaCodeMask) - 2048;
    }

    lib::test::SimulatedBoards boards_;
    std::unique_ptr<lib::test::InProcessSession> session_;
    FakeSurface surface_;
};

}  // namespace ktmox::center::test
