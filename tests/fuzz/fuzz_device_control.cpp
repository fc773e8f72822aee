// Fuzz target: arbitrary device-control requests against a simulated machine.
//
// Input layout: u32 code, u16 input length, u16 output length (each taken modulo
// 4097, the host's largest request), then the system buffer's bytes (zero-padded).
// The buffer is allocated at exactly max(input, output) bytes so that ASan sees
// any write past it. Aborts when a port outside the boards' windows is touched,
// when more bytes are returned than the output length allows, or when a failed
// request returns bytes.
//
// Built with KTMOX_FUZZ_REPLAY, a main() runs a fixed set of inputs (and any
// files named on the command line) through the same entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef KTMOX_FUZZ_REPLAY
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>
#endif

#include "BoardTable.h"
#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace {

using namespace ktmox;

constexpr uint32_t kMaxLength = 4096;
constexpr uint32_t kHeaderSize = 8;

// Boards 0 to 2 are placed and reset; board 2's A/D units never complete, so the
// conversion time-out (a bounded poll loop) is reachable. Board 3 is counted as
// present but its ranges were refused at load, so every command to it is refused.
struct Machine {
    static constexpr unsigned kPlaced = 3;
    sim::SimPortSpace ports;
    sim::SimBoard boards[kPlaced];
    DriverContext dev;

    static uint16_t LcrBase(unsigned n) { return static_cast<uint16_t>(0xD000 + 0x200 * n); }
    static uint16_t AdrBase(unsigned n) { return static_cast<uint16_t>(0xD100 + 0x200 * n); }

    Machine() {
        dev.io = &ports;
        boards[2].SetAdPolls(0, std::nullopt);
        boards[2].SetAdPolls(1, std::nullopt);
        for (unsigned n = 0; n < kMaxBoards; ++n) {
            BoardRecord& rec = dev.table.record[n];
            rec.boardNumber = static_cast<uint8_t>(n);
            rec.irqLine = static_cast<uint8_t>(9 + n);
            rec.revisionId = 1;
            rec.vendorId = 0x136C;
            rec.deviceId = 0xC0C0;
            rec.subsystemVendorId = 0x544B;
            rec.subsystemId = static_cast<uint16_t>(0x0101 + n);
            dev.table.presentMask |= 1u << n;
            dev.table.boardCount = n + 1;
            if (n < kPlaced) {
                // Encoders stand still, so a run depends on its input alone.
                boards[n].SetEncoderFullRate(0);
                ports.Attach(&boards[n], LcrBase(n), AdrBase(n));
                rec.BaseAdr = dev.table.state[n].BaseAdr = AdrBase(n);
                rec.BaseLCR = dev.table.state[n].BaseLCR = LcrBase(n);
                ResetBoard(dev, static_cast<uint16_t>(n));
            } else {
                rec.BaseAdr = 0xE004;  // unaligned: refused, accepted base stays 0
                rec.BaseLCR = 0xE108;
            }
        }
    }
};

[[noreturn]] void Fail(const char* what, uint32_t code, uint32_t inLen, uint32_t outLen, uint32_t info) {
    std::fprintf(stderr, "fuzz_device_control: %s (code 0x%X, in %u, out %u, information %u)\n", what, code, inLen,
                 outLen, info);
    std::abort();
}

uint32_t ReadLe(const uint8_t* data, size_t size, size_t offset, unsigned bytes) {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        if (offset + i < size) value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine machine;

    const uint32_t code = ReadLe(data, size, 0, 4);
    const uint32_t inLen = ReadLe(data, size, 4, 2) % (kMaxLength + 1);
    const uint32_t outLen = ReadLe(data, size, 6, 2) % (kMaxLength + 1);
    const uint32_t bufferSize = inLen > outLen ? inLen : outLen;

    auto buffer = std::make_unique<uint8_t[]>(bufferSize);
    const size_t payload = size > kHeaderSize ? size - kHeaderSize : 0;
    if (payload > 0) std::memcpy(buffer.get(), data + kHeaderSize, payload < bufferSize ? payload : bufferSize);

    DeviceRequest request;
    request.code = code;
    request.inputLength = inLen;
    request.outputLength = outLen;
    request.systemBuffer = buffer.get();
    DispatchDeviceControl(machine.dev, request);

    if (machine.ports.OutsideCount() != 0) Fail("port access outside the windows", code, inLen, outLen, request.information);
    if (request.information > outLen) Fail("information exceeds the output length", code, inLen, outLen, request.information);
    if (request.status != STATUS_SUCCESS && request.information != 0)
        Fail("failed request returned bytes", code, inLen, outLen, request.information);
    return 0;
}

#ifdef KTMOX_FUZZ_REPLAY
namespace {

std::vector<uint8_t> Request(uint32_t code, uint16_t inLen, uint16_t outLen, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(code, 4);
    put(inLen, 2);
    put(outLen, 2);
    for (uint32_t w : words) put(w, 4);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: %s [INPUT-FILE...]\n"
                        "Runs fixed device-control requests, then each input file, through the fuzz entry point;\n"
                        "aborts on the first request that breaks a driver invariant.\n",
                        argv[0]);
            return 0;
        }
        if (arg == "--version") {
            std::printf("fuzz_device_control_replay %s\n", KTMOX_VERSION);
            return 0;
        }
    }
    const std::vector<uint8_t> fixed[] = {
        {},
        {0xFF},
        Request(CTL_GET_VERSION, 0, 4, {}),
        Request(CTL_GET_VERSION, 0, 3, {}),
        Request(CTL_GET_BOARD_LIST, 0, 16, {}),
        Request(CTL_GET_BOARD_LIST, 4096, 4096, {}),
        Request(CTL_GET_BASE, 8, 4, {1, 1}),
        Request(CTL_GET_BASE, 4, 0, {3}),
        Request(CTL_GET_IRQ_INFO, 4, 24, {2}),
        Request(CTL_GET_IRQ_INFO, 4, 23, {0}),
        Request(CTL_COMMAND, 12, 8, {0, 0x4301, 0}),      // encoder read
        Request(CTL_COMMAND, 12, 5, {1, 0x47FF, 0x123456}),  // load all counters, short output
        Request(CTL_COMMAND, 12, 8, {2, 0x1003, 0}),      // A/D time-out on the stuck board
        Request(CTL_COMMAND, 12, 8, {3, 0xFF00, 0}),      // present, ranges refused
        Request(CTL_COMMAND, 12, 8, {0, 0x20FE, 0x800}),  // D/A channel past the last
        Request(CTL_COMMAND, 8, 8, {0x10000, 0xFF00}),    // reset, index read as 0
        Request(CTL_COMMAND, 7, 0, {0}),
        Request(CTL_SET_DATA, 8, 0, {0, 5}),
        Request(CTL_GET_BOARD_INFO, 4, 16, {3}),
        Request(CTL_GET_BOARD_INFO, 4, 12, {0}),
        Request(CTL_COMMAND | 3, 12, 8, {0, 0xFF00, 0}),  // not buffered
        Request(BufferedCode(0xC00), 4096, 4096, {0}),
        Request(0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}),
    };
    for (const auto& input : fixed) LLVMFuzzerTestOneInput(input.data(), input.size());
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "fuzz_device_control: cannot read %s\n", argv[i]);
            return 2;
        }
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz_device_control: %zu fixed inputs and %d files replayed\n", std::size(fixed), argc - 1);
    return 0;
}
#endif
