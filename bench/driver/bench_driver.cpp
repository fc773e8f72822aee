// One in-process CTL_COMMAND through DispatchDeviceControl on a simulated board:
// the buffer checks, the board lock, RunCommand and the register accesses.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BoardTable.h"
#include "CommandCodes.h"
#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace {

using namespace ktmox;

struct OneBoard {
    sim::SimPortSpace ports;
    sim::SimBoard board;
    DriverContext dev;

    OneBoard() {
        constexpr uint16_t kLcr = 0xD000, kAdr = 0xD100;
        dev.io = &ports;
        ports.Attach(&board, kLcr, kAdr);
        dev.table.record[0].BaseAdr = dev.table.state[0].BaseAdr = kAdr;
        dev.table.record[0].BaseLCR = dev.table.state[0].BaseLCR = kLcr;
        dev.table.boardCount = 1;
        dev.table.presentMask = 1;
        ResetBoard(dev, 0);
    }
};

void RunCommandRequest(benchmark::State& state, uint8_t code, uint8_t channel) {
    OneBoard machine;
    const uint16_t word = cmd::MakeCommandWord(code, channel);
    uint8_t buffer[12];
    uint64_t failures = 0;
    for (auto _ : state) {
        // The library's request: 32-bit board index, command word, data word 0.
        buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0;
        buffer[4] = static_cast<uint8_t>(word);
        buffer[5] = static_cast<uint8_t>(word >> 8);
        buffer[6] = buffer[7] = 0;
        buffer[8] = buffer[9] = buffer[10] = buffer[11] = 0;
        DeviceRequest request;
        request.code = CTL_COMMAND;
        request.inputLength = 12;
        request.outputLength = 8;
        request.systemBuffer = buffer;
        DispatchDeviceControl(machine.dev, request);
        failures += request.status != STATUS_SUCCESS;
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    if (failures != 0) state.SkipWithError("command request failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_EncoderRead(benchmark::State& state) { RunCommandRequest(state, cmd::kEncRead, 3); }
void BM_AdConversion(benchmark::State& state) { RunCommandRequest(state, cmd::kAdConvert, 5); }

BENCHMARK(BM_EncoderRead);
BENCHMARK(BM_AdConversion);

}  // namespace
