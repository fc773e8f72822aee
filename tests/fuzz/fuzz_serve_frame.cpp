// Fuzz target: the driver host's frame handling (ServeFrame). The input is one
// request message as a client sends it on the device socket, of any length and
// header, served against a simulated machine of three boards (one working, one
// with interrupt requests pending, one whose A/D never completes).
//
// Oracle, besides the sanitizers: the reply is 8 + information bytes and
// information never exceeds the request's output length. A message shorter than
// its header, one whose size does not match its header and one with a length
// above 4096 are answered STATUS_INVALID_PARAMETER with no output and without
// calling the driver (no port access, no board state changed). Every other
// message answers exactly what the driver's dispatch answers for that request
// on a twin machine: status, byte count, output bytes and port trace.
//
// Built with KTMOX_FUZZ_REPLAY, a main() runs the fixed inputs below (also the
// seed corpus) and any files named on the command line through the same entry point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CommandCodes.h"
#include "DeviceProtocol.h"
#include "FuzzSupport.h"
#include "RequestServer.h"

namespace {

using namespace ktmox;
using namespace ktmox::fuzz;

constexpr const char* kTarget = "fuzz_serve_frame";

sim::SimMachineConfig ThreeBoards() {
    sim::SimMachineConfig config;
    for (unsigned n = 0; n < 3; ++n) {
        sim::SimSlotConfig s;
        s.device = 4 + n;
        s.subsystemId = static_cast<uint16_t>(0x0101 + n);
        s.ioBases = {static_cast<uint16_t>(0xD000 + 0x400 * n), static_cast<uint16_t>(0xD100 + 0x400 * n)};
        config.slots.push_back(s);
    }
    config.slots[1].board.intPending = 0x0F;
    config.slots[2].board.adPolls = {std::nullopt, std::nullopt};
    return config;
}

bool SameStates(const DriverContext& a, const DriverContext& b) {
    for (unsigned n = 0; n < kMaxBoards; ++n)
        if (!SameState(a.table.state[n], b.table.state[n])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const sim::SimMachineConfig kConfig = ThreeBoards();
    auto served = std::make_unique<LoadedMachine>(kConfig);
    auto twin = std::make_unique<LoadedMachine>(kConfig);
    served->Ports().TakeTrace();

    // Exactly sized, so that a read past the message or a write past the reply is caught.
    const std::vector<uint8_t> message(data, data + size);
    std::vector<uint8_t> reply(proto::kMaxReplySize);
    const size_t replyLength = host::ServeFrame(served->dev, kNoConnection, message.data(), message.size(), reply.data());
    const std::vector<sim::PortAccess> trace = served->Ports().TakeTrace();

    if (replyLength < proto::kReplyHeaderSize || replyLength > reply.size())
        Fail(kTarget, "reply length out of bounds");
    const proto::ReplyHeader header = proto::DecodeReplyHeader(reply.data());
    if (replyLength != proto::kReplyHeaderSize + header.information)
        Fail(kTarget, "reply length is not 8 + information");
    if (served->Ports().OutsideCount() != 0) Fail(kTarget, "port access outside every board's windows");

    const bool framed = size >= proto::kRequestHeaderSize;
    const proto::RequestHeader request = framed ? proto::DecodeRequestHeader(message.data()) : proto::RequestHeader{};
    const bool valid = framed && request.inLen <= proto::kMaxTransfer && request.outLen <= proto::kMaxTransfer &&
                       size == proto::kRequestHeaderSize + request.inLen;
    if (!valid) {
        if (header.status != STATUS_INVALID_PARAMETER || header.information != 0)
            Fail(kTarget, "a malformed frame was not answered STATUS_INVALID_PARAMETER without output");
        if (!trace.empty() || !SameStates(served->dev, twin->dev))
            Fail(kTarget, "a malformed frame reached the driver");
        return 0;
    }
    if (header.information > request.outLen) Fail(kTarget, "information exceeds the output length");

    // The host's system buffer starts zeroed, then holds the input.
    const std::vector<uint8_t> input(message.begin() + proto::kRequestHeaderSize, message.end());
    const Outcome direct = Dispatch(*twin, request.code, request.inLen, request.outLen, input);
    if (header.status != direct.status || header.information != direct.information ||
        !std::equal(direct.buffer.begin(), direct.buffer.begin() + direct.information,
                    reply.begin() + proto::kReplyHeaderSize) ||
        !SameTrace(trace, direct.trace) || !SameStates(served->dev, twin->dev)) {
        Fail(kTarget, "the frame's reply differs from the driver's answer to the same request");
    }
    return 0;
}

#ifdef KTMOX_FUZZ_REPLAY
#include "ReplayMain.h"

namespace {

// A frame: header fields as given (the input's length may disagree), then the input bytes.
Input Frame(uint32_t code, uint32_t inLen, uint32_t outLen, const std::vector<uint8_t>& bytes) {
    Input frame(proto::kRequestHeaderSize);
    proto::EncodeRequestHeader(frame.data(), {code, inLen, outLen});
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

std::vector<Input> FixedInputs() {
    const auto command = [](uint32_t board, uint8_t code, uint8_t channel, uint32_t data = 0) {
        return Le({board, cmd::MakeCommandWord(code, channel), data});
    };
    std::vector<uint8_t> list = Le({3});
    for (const auto& e :
         {command(0, cmd::kEncRead, 0), command(1, cmd::kIntEnable, 0xFF), command(2, cmd::kAdConvert, 1)})
        list.insert(list.end(), e.begin(), e.end());
    return {
        {},
        Input(11, 0),
        Frame(CTL_GET_VERSION, 0, 4, {}),
        Frame(CTL_GET_BOARD_LIST, 0, 16, {}),
        Frame(CTL_GET_BOARD_INFO, 4, 16, Le({2})),
        Frame(CTL_COMMAND, 12, 8, command(0, cmd::kEncRead, 3)),
        Frame(CTL_COMMAND, 12, 8, command(2, cmd::kAdConvert, 0)),
        Frame(CTL_COMMAND, 12, 8, command(3, cmd::kEncRead, 0)),  // board not present
        Frame(CTL_COMMAND_LIST, static_cast<uint32_t>(list.size()), 24, list),
        Frame(CTL_COMMAND, 12, 4096, command(1, cmd::kPioRead, 0)),
        Frame(CTL_GET_BOARD_LIST, 4096, 4096, std::vector<uint8_t>(4096, 0xEE)),
        Frame(CTL_COMMAND, 12, 8, Le({0, 0xFF00})),          // shorter than its header says
        Frame(CTL_COMMAND, 8, 8, command(0, cmd::kBoardReset, 0)),  // longer than its header says
        Frame(CTL_COMMAND, 12, 4097, command(0, cmd::kBoardReset, 0)),
        Frame(CTL_GET_VERSION, 4097, 4, std::vector<uint8_t>(4097, 0)),
        Frame(CTL_COMMAND, 0xFFFFFFF4, 8, command(0, cmd::kBoardReset, 0)),  // 12 + inLen wraps in 32 bits
        Frame(0xFFFFFFFF, 0, 0xFFFFFFFF, {}),
    };
}

}  // namespace

int main(int argc, char** argv) { return ReplayMain(argc, argv, kTarget, FixedInputs()); }
#endif
