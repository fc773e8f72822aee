// One in-process CTL_COMMAND through DispatchDeviceControl on a simulated board:
// the buffer checks, the board lock, RunCommand and the register accesses; and a
// CTL_COMMAND_LIST of N entries against the same N commands sent one by one
// (items/s counts entries, so the two rates compare per command); and the same
// encoder read by the owner of an armed watchdog, which feeds it on every request.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BoardTable.h"
#include "CommandCodes.h"
#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "LittleEndian.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace {

using namespace ktmox;

// A one-board machine wired by pointers: dev.io refers to the ports member beside it, so an
// instance must stay where it was built and not be copied.
struct OneBoard {
    sim::SimPortSpace ports;
    sim::SimBoard board;
    DriverContext dev;

    OneBoard() {
        constexpr uint16_t kLcr = 0xD000, kAdr = 0xD100;
        dev.io = &ports;
        ports.Attach(&board, kLcr, kAdr);
        // The record and the state of board 0 get the same two base addresses that the ports were
        // attached at. Bit 0 of presentMask matches boardCount 1, and the reset comes last because
        // it works on the finished table and ports.
        dev.table.record[0].BaseAdr = dev.table.state[0].BaseAdr = kAdr;
        dev.table.record[0].BaseLCR = dev.table.state[0].BaseLCR = kLcr;
        dev.table.boardCount = 1;
        dev.table.presentMask = 1;
        ResetBoard(dev, 0);
    }
};

// One CTL_COMMAND with the library's buffer (12 bytes in, 8 out); its status.
uint32_t SendCommand(DriverContext& dev, uint8_t* buffer, uint64_t connection = kNoConnection) {
    DeviceRequest request;
    request.connection = connection;
    request.code = CTL_COMMAND;
    request.inputLength = 12;
    request.outputLength = 8;
    request.systemBuffer = buffer;
    DispatchDeviceControl(dev, request);
    return request.status;
}

// The host's clock, without its timer: nothing expires during the run.
class MonotonicClock : public WatchdogServices {
public:
    int64_t NowNs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    void DeadlinesChanged() override {}
    void ReportBite(const std::string&, uint32_t) override {}
};

constexpr uint64_t kOwner = 1;

// Arms board 0's watchdog for connection kOwner (10 s); false when refused.
bool ArmWatchdog(DriverContext& dev) {
    uint8_t buffer[kWatchdogReplySize] = {};
    PutU32(buffer + layout::kWatchdogOperation, kWatchdogArm);
    PutU32(buffer + layout::kWatchdogTimeout, kWatchdogMaxTimeoutUs);
    DeviceRequest request;
    request.connection = kOwner;
    request.code = CTL_WATCHDOG;
    request.inputLength = kWatchdogInputSize;
    request.outputLength = kWatchdogReplySize;
    request.systemBuffer = buffer;
    DispatchDeviceControl(dev, request);
    return request.status == STATUS_SUCCESS;
}

void RunCommandRequest(benchmark::State& state, uint8_t code, uint8_t channel, bool armed = false) {
    OneBoard machine;
    MonotonicClock clock;
    uint64_t connection = kNoConnection;
    if (armed) {
        machine.dev.watchdogServices = &clock;
        connection = kOwner;
        if (!ArmWatchdog(machine.dev)) {
            state.SkipWithError("arming the watchdog failed");
            return;
        }
    }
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
        failures += SendCommand(machine.dev, buffer, connection) != STATUS_SUCCESS;
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    if (failures != 0) state.SkipWithError("command request failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_EncoderRead(benchmark::State& state) { RunCommandRequest(state, cmd::kEncRead, 3); }
void BM_AdConversion(benchmark::State& state) { RunCommandRequest(state, cmd::kAdConvert, 5); }
void BM_EncoderReadFeedingTheWatchdog(benchmark::State& state) { RunCommandRequest(state, cmd::kEncRead, 3, true); }

BENCHMARK(BM_EncoderRead);
BENCHMARK(BM_AdConversion);
BENCHMARK(BM_EncoderReadFeedingTheWatchdog);

// The servo frame's kind of entry: encoder reads over the sixteen counters.
uint16_t FrameCommand(uint32_t n) { return cmd::MakeCommandWord(cmd::kEncRead, static_cast<uint8_t>(n % 16)); }

void BM_SingleCommands(benchmark::State& state) {
    OneBoard machine;
    const auto count = static_cast<uint32_t>(state.range(0));
    uint8_t buffer[12];
    uint64_t failures = 0;
    for (auto _ : state) {
        for (uint32_t n = 0; n < count; ++n) {
            PutU32(buffer + layout::kBoardIndex, 0);
            PutU32(buffer + layout::kCommandWord, FrameCommand(n));
            PutU32(buffer + layout::kCommandData, 0);
            failures += SendCommand(machine.dev, buffer) != STATUS_SUCCESS;
            benchmark::DoNotOptimize(buffer);
        }
        benchmark::ClobberMemory();
    }
    if (failures != 0) state.SkipWithError("command request failed");
    state.SetItemsProcessed(state.iterations() * count);
}

// Sends the same commands as BM_SingleCommands in a single request. The list is encoded once
// before timing; an iteration then costs one copy, one dispatch and one status check, whatever the
// count.
void BM_CommandList(benchmark::State& state) {
    OneBoard machine;
    const auto count = static_cast<uint32_t>(state.range(0));
    // The host refills the system buffer for every request; so does this loop.
    std::vector<uint8_t> input(CommandListInputSize(count));
    PutU32(input.data() + layout::kCommandListCount, count);
    for (uint32_t n = 0; n < count; ++n) {
        // Entries lie back to back after the list's count field, so entry n starts n entry sizes
        // past the first.
        uint8_t* entry = input.data() + layout::kCommandListEntries + kCommandListEntrySize * n;
        PutU32(entry + layout::kBoardIndex, 0);
        PutU32(entry + layout::kCommandWord, FrameCommand(n));
        PutU32(entry + layout::kCommandData, 0);
    }
    // Sized for the input but also used for the reply, so the output size of a list must not
    // exceed its input size.
    std::vector<uint8_t> buffer(input.size());
    uint64_t failures = 0;
    for (auto _ : state) {
        // This copy is inside the measured time, as the PutU32 calls are in the single-command
        // loop.
        std::copy(input.begin(), input.end(), buffer.begin());
        DeviceRequest request;
        request.code = CTL_COMMAND_LIST;
        request.inputLength = CommandListInputSize(count);
        request.outputLength = CommandListOutputSize(count);
        request.systemBuffer = buffer.data();
        DispatchDeviceControl(machine.dev, request);
        failures += request.status != STATUS_SUCCESS;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    if (failures != 0) state.SkipWithError("command list failed");
    state.SetItemsProcessed(state.iterations() * count);
}

// Both benchmarks take the same counts so that their rates can be compared pair by pair; a count
// of 1 shows what the list form itself costs.
BENCHMARK(BM_SingleCommands)->Arg(1)->Arg(8)->Arg(48)->Arg(256);
BENCHMARK(BM_CommandList)->Arg(1)->Arg(8)->Arg(48)->Arg(256);

}  // namespace
