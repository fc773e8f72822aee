// The board commands a dialog sent, decoded from the library's requests, and a
// way to make chosen commands fail as the driver would refuse them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ControlCodes.h"
#include "InProcessDevice.h"

namespace ktmox::center::test {

struct SentCommand {
    int code = 0;
    int channel = 0;
    bool hasData = false;
    uint32_t data = 0;
    bool operator==(const SentCommand&) const = default;
};

inline SentCommand Cmd(int code, int channel) { return {code, channel, false, 0}; }
inline SentCommand CmdData(int code, int channel, uint32_t data) { return {code, channel, true, data}; }

// Command requests since the last call; other requests are dropped. `codes` of
// other requests are kept in `others` when given.
inline std::vector<SentCommand> TakeCommands(lib::test::InProcessDevice& device,
                                             std::vector<uint32_t>* others = nullptr) {
    std::vector<SentCommand> commands;
    for (const lib::test::RecordedRequest& request : device.TakeRequests()) {
        if (request.code != CTL_COMMAND) {
            if (others) others->push_back(request.code);
            continue;
        }
        const uint32_t word = request.InputWord(4);
        SentCommand command;
        command.code = static_cast<int>((word >> 8) & 0xFF);
        command.channel = static_cast<int>(word & 0xFF);
        command.hasData = request.input.size() >= 12;
        command.data = command.hasData ? request.InputWord(8) : 0;
        commands.push_back(command);
    }
    return commands;
}

// Commands with this code (and channel, unless -1) are refused.
inline void RefuseCommand(lib::test::InProcessDevice& device, int code, int channel = -1) {
    device.SetIntercept([code, channel](DeviceRequest& request) {
        if (request.code != CTL_COMMAND || request.inputLength < 8) return false;
        uint32_t word = 0;
        std::memcpy(&word, request.systemBuffer + 4, sizeof word);
        if (static_cast<int>((word >> 8) & 0xFF) != code) return false;
        if (channel >= 0 && static_cast<int>(word & 0xFF) != channel) return false;
        request.status = 0xE0000000u;
        request.information = 0;
        return true;
    });
}

// Control codes answered as served: success and no output.
inline void AcceptControlCodes(lib::test::InProcessDevice& device, std::vector<uint32_t> codes) {
    device.SetIntercept([codes](DeviceRequest& request) {
        for (uint32_t code : codes) {
            if (request.code == code) {
                request.status = 0;
                request.information = 0;
                return true;
            }
        }
        return false;
    });
}

}  // namespace ktmox::center::test
