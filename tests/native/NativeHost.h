// A ktmoxpcid on a private socket for tests of libktmox.so.1, with machine files
// written on the fly, and the handle a test opens on it.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostProcess.h"
#include "ktmox.h"

namespace ktmox::native::test {

// One board slot of a machine file; the defaults are a working board.
struct SlotSpec {
    unsigned device = 4;
    std::string ioBases = R"(["0xD000", "0xD100"])";
    std::string board = "{}";  // the "board" object
};

inline std::string MachineFile(const std::vector<SlotSpec>& slots) {
    std::string text = R"({ "slots": [)";
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i != 0) text += ", ";
        text += R"({ "bus": 0, "slot": )" + std::to_string(slots[i].device) + R"(, "io_bases": )" +
                slots[i].ioBases + R"(, "board": )" + slots[i].board + " }";
    }
    return text + "] }";
}

// n working boards with distinct windows.
inline std::vector<SlotSpec> WorkingBoards(unsigned n) {
    std::vector<SlotSpec> slots;
    for (unsigned i = 0; i < n; ++i) {
        char bases[64];
        std::snprintf(bases, sizeof bases, R"(["0x%X", "0x%X"])", 0xD000 + 0x200 * i, 0xD100 + 0x200 * i);
        slots.push_back({4 + i, bases, "{}"});
    }
    return slots;
}

class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        // Open to every user, so that only the socket's own mode decides who may connect.
        chmod(dir.Path().c_str(), 0755);
        device = dir / "KTMOXPCI";
    }
    void TearDown() override { ktmox_close(dev); }

    // Starts the host on the default simulated machine, or on the given machine file.
    void StartHost(const std::string& machine = "") {
        std::vector<std::string> args = {"--device", device};
        if (machine.empty()) {
            args.insert(args.begin(), "--simulate");
        } else {
            const std::string file = dir / ("machine-" + std::to_string(++machines_) + ".json");
            ktmox::test::WriteText(file, machine);
            args.insert(args.begin(), {"--machine", file});
        }
        ASSERT_TRUE(host.StartServing(args, device, dir / "host.log")) << host.Stderr();
    }
    void OpenDevice(int32_t timeoutMs = 10000) {
        ASSERT_EQ(ktmox_open(device.c_str(), timeoutMs, &dev), KTMOX_SUCCESS);
        ASSERT_NE(dev, nullptr);
    }

    ktmox::test::TempDir dir;
    ktmox::test::HostProcess host;
    std::string device;
    ktmox_dev* dev = nullptr;

private:
    int machines_ = 0;
};

}  // namespace ktmox::native::test
